/*
 * Checks plain_decimal against exact strings, including magnitudes often printed with an exponent
 * and a sum whose shortest round-trip form needs 17 significant digits.
 */
#include "harness/report/report_text.h"

#include <gtest/gtest.h>

#include <string>

namespace harness {
namespace {

TEST(PlainDecimal, NeverUsesAnExponent) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "0"},
      {2.0, "2"},
      {1.5, "1.5"},
      {0.00025, "0.00025"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(plain_decimal(c.value), c.expected);
  }
}

}  // namespace
}  // namespace harness
