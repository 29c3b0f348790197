#include "soak/running/run_time_limit.h"

#include <gtest/gtest.h>

#include "race/cli_runner.h"
#include "race/race_bounds.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

TEST(DefaultTimeout, CoversThePauseTheSettleWindowAndEveryBoundOfTheRace) {
  const auto base = default_timeout(0ms, 0ms);
  // The three CLI runs that may each take their whole limit, and the waits around them.
  EXPECT_GT(base, 3 * race::kRunLimit + 12s + 10s + 2s);
  EXPECT_GT(base, race::longest_race(0ms, 0ms));
  EXPECT_EQ(default_timeout(60000ms, 0ms) - base, 60000ms);
  EXPECT_EQ(default_timeout(0ms, 2500ms) - base, 2500ms);
}

}  // namespace
}  // namespace soak
