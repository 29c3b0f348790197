/*
 * Checks wilson_interval and quantile against tables of worked values, plus the case of no runs.
 * Each table row sets a SCOPED_TRACE, so a failing expectation says which row it came from.
 */
#include "soak/judging/statistics.h"

#include <gtest/gtest.h>

#include <vector>

namespace soak {
namespace {

TEST(WilsonInterval, MatchesPublishedFigures) {
  struct Case {
    std::size_t failures;
    std::size_t runs;
    double lower;
    double upper;
  };
  // Wilson score intervals at z = 1.96, to six decimals.
  const Case cases[] = {
      {0, 200, 0.0, 0.018845},       {0, 10, 0.0, 0.277533},        {0, 1, 0.0, 0.793451},
      {1, 10, 0.017876, 0.404150},   {10, 100, 0.055229, 0.174366}, {50, 100, 0.403832, 0.596168},
      {3, 1000, 0.001021, 0.008783}, {5, 5, 0.565518, 1.0},         {1, 1, 0.206549, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + "/" + std::to_string(c.runs));
    const Interval interval = wilson_interval(c.failures, c.runs);
    // The table is rounded to six decimals, so a correct result can differ from it by up to half a
    // unit in the sixth, 5e-7.
    EXPECT_NEAR(interval.lower, c.lower, 5e-7);
    EXPECT_NEAR(interval.upper, c.upper, 5e-7);
    // Checked without a tolerance: an end such as -1e-17 would pass the comparison above but is
    // not a valid rate.
    EXPECT_GE(interval.lower, 0.0);
    EXPECT_LE(interval.upper, 1.0);
  }
}

TEST(WilsonInterval, KnowsNothingWithoutRuns) {
  const Interval interval = wilson_interval(0, 0);
  EXPECT_EQ(interval.lower, 0.0);
  EXPECT_EQ(interval.upper, 1.0);
}

TEST(Quantile, InterpolatesBetweenRanks) {
  struct Case {
    const char* name;
    std::vector<double> sorted;
    double fraction;
    double expected;
  };
  const Case cases[] = {
      {"empty", {}, 0.5, 0.0},
      {"one value", {0.7}, 0.99, 0.7},
      {"median of two", {1, 2}, 0.5, 1.5},
      {"median of three", {1, 2, 10}, 0.5, 2},
      {"p90 of eleven", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.9, 9},
      {"p99 of eleven", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0.99, 9.9},
      {"p90 of four", {1, 2, 3, 4}, 0.9, 3.7},
      {"top", {1, 2, 3}, 1.0, 3},
      {"bottom", {1, 2, 3}, 0.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For "p90 of four" the rank is 0.9 * 3 = 2.7, so the result is 3 + 0.7 * (4 - 3) = 3.7.
    EXPECT_NEAR(quantile(c.sorted, c.fraction), c.expected, 1e-12);
  }
}

}  // namespace
}  // namespace soak
