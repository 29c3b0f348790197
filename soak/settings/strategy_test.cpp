#include "soak/settings/strategy.h"

#include <gtest/gtest.h>

#include <map>

namespace soak {
namespace {

// How many of `runs` runs each strategy gets under `portfolio`.
std::map<Strategy, int> draws(const Portfolio& portfolio, std::uint64_t seed, int runs) {
  std::map<Strategy, int> counts;
  for (int number = 1; number <= runs; ++number) {
    ++counts[strategy_of_run(portfolio, seed, static_cast<std::size_t>(number))];
  }
  return counts;
}

TEST(StrategyOfRun, FollowsTheSharesAndIsFixedBySeedAndNumber) {
  const struct {
    const char* name;
    std::string fs_unusable;
    std::string sched_unusable;
    int as_ci;
    int overlap;
    int overlap_fs;
    int overlap_sched;
  } cases[] = {
      {"every strategy", "", "", 2500, 2500, 2500, 2500},
      // A perturbation that cannot be had gives its share to the other, so that half the runs
      // stay perturbed; with neither, to the overlap, so that a quarter still runs as CI runs it.
      {"no scheduler", "", "no user notification", 2500, 2500, 5000, 0},
      {"no fs delays", "cannot preload here", "", 2500, 2500, 0, 5000},
      {"neither", "cannot preload here", "no user notification", 2500, 7500, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Portfolio portfolio = default_portfolio(c.fs_unusable, c.sched_unusable);
    EXPECT_EQ(portfolio.left_out[static_cast<std::size_t>(Strategy::OverlapFs)], c.fs_unusable);
    EXPECT_EQ(portfolio.left_out[static_cast<std::size_t>(Strategy::OverlapSched)],
              c.sched_unusable);
    std::map<Strategy, int> counts = draws(portfolio, 7, 10000);
    // Within about four standard deviations of a binomial draw.
    EXPECT_NEAR(counts[Strategy::AsCi], c.as_ci, 200);
    EXPECT_NEAR(counts[Strategy::Overlap], c.overlap, 200);
    EXPECT_NEAR(counts[Strategy::OverlapFs], c.overlap_fs, 200);
    EXPECT_NEAR(counts[Strategy::OverlapSched], c.overlap_sched, 200);
    EXPECT_EQ(draws(portfolio, 7, 500), draws(portfolio, 7, 500));
    EXPECT_NE(draws(portfolio, 7, 500), draws(portfolio, 8, 500));
  }
}

TEST(StrategyKey, ReadsBackEveryStrategyAndNothingElse) {
  for (const Strategy strategy : kStrategies) {
    EXPECT_EQ(strategy_from_key(strategy_key(strategy)), strategy);
  }
  EXPECT_EQ(strategy_from_key("sched"), std::nullopt);
  EXPECT_FALSE(hunts(Strategy::AsCi));
  EXPECT_TRUE(hunts(Strategy::Overlap));
  EXPECT_TRUE(hunts(Strategy::OverlapFs));
  EXPECT_TRUE(hunts(Strategy::OverlapSched));
}

}  // namespace
}  // namespace soak
