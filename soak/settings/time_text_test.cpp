/*
 * Pins the exact text of each time format at values where padding, trimming or rounding shows.
 */
#include "soak/settings/time_text.h"

#include <gtest/gtest.h>

namespace soak {
namespace {

using namespace std::chrono_literals;

TEST(TimeText, WritesEachKindOfTimeOneWay) {
  EXPECT_EQ(exact_seconds_text(60000ms), "60 s");
  EXPECT_EQ(exact_seconds_text(1500ms), "1.5 s");
  EXPECT_EQ(exact_seconds_text(124850ms), "124.85 s");
  EXPECT_EQ(exact_seconds_text(7ms), "0.007 s");
  EXPECT_EQ(rounded_seconds_text(12.34), "12.3 s");
  EXPECT_EQ(rounded_seconds_text(0), "0.0 s");
  EXPECT_EQ(clock_text(42s), "42s");
  EXPECT_EQ(clock_text(185s), "3m05s");
  // The 59 seconds left over are dropped, not rounded up to 1h03m.
  EXPECT_EQ(clock_text(3720s + 59s), "1h02m");
}

TEST(TimeText, KeepsAVeryLongTimeWhole) {
  // 301 digits before the point, then the four characters ".0 s".
  EXPECT_EQ(rounded_seconds_text(1e300).size(), 301u + 4u);
}

}  // namespace
}  // namespace soak
