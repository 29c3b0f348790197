/*
 * Checks the bound's calibration, the summing of runs and the exact report wording, using
 * schedules built by hand. The helper makes one served run with one change point, and the tests
 * pass vectors of them through soak_figures and then statement_lines. Expected chances follow from
 * the bound and the number of runs alone.
 */
#include "sched/soak_figures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sched {
namespace {

using namespace std::chrono_literals;

// With a single change point, each run whose points fit its bound contributes a miss factor of 1 -
// 1/bound. Every run counts as having held a call, whatever its points.
RunSchedule run(std::size_t points, std::size_t bound, bool crossed = false) {
  RunSchedule schedule;
  schedule.plan.points_bound = bound;
  schedule.plan.change_points = {1};
  schedule.plan.release_rank = {0};
  schedule.counts.points = points;
  schedule.counts.held = 1;
  schedule.counts.crossed = crossed;
  schedule.served = true;
  return schedule;
}

TEST(PointsBound, StartsWideThenFollowsTheFirstFinishedRuns) {
  PointsBound bound;
  EXPECT_EQ(bound.current(), kInitialPointsBound);
  bound.record(40);
  // 40 plus a quarter, 10, is 50.
  EXPECT_EQ(bound.current(), 50u);
  // Starts at 1 because the run of 40 was already recorded, which makes kCalibrationRuns in all.
  // The shorter runs must not lower the bound.
  for (std::size_t i = 1; i < kCalibrationRuns; ++i) {
    bound.record(20);
  }
  // Fixed once enough runs have finished: a later longer run does not move it.
  bound.record(400);
  EXPECT_EQ(bound.current(), 50u);
  PointsBound given(7);
  // A given bound stays put even after a finished run is recorded.
  given.record(40);
  EXPECT_EQ(given.current(), 7u);
}

TEST(SoakFigures, StatesThePerRunChanceAndWhatTheRunsGiveTogether) {
  std::vector<RunSchedule> runs(600, run(39, 50));
  runs[0] = run(30, 50, true);
  runs[1] = run(44, 50, true);
  // A run with more points than its bound proves nothing for the late ones.
  runs[2] = run(80, 50);
  // Were this run counted, there would be 601 runs and the fewest points would be 0.
  RunSchedule broken = run(0, 50);
  broken.served = false;
  broken.problem = "no filter";
  runs.push_back(broken);
  const SoakFigures figures = soak_figures(runs);
  EXPECT_EQ(figures.runs, 600u);
  // Sorted, the counts are 30, then 597 times 39, then 44 and 80, so index 300 holds 39.
  EXPECT_EQ(figures.median_points, 39u);
  EXPECT_EQ(figures.fewest_points, 30u);
  EXPECT_EQ(figures.most_points, 80u);
  EXPECT_EQ(figures.crossed_runs, 2u);
  // The exponent is 599 rather than 600 because the run of 80 points exceeds its bound of 50 and
  // adds no factor. It still counts in the other figures.
  EXPECT_NEAR(figures.miss_probability, std::pow(49.0 / 50, 599), 1e-12);
  const auto lines = statement_lines(figures, 250ms);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "sched: 39 scheduling points per run (median; 30 to 80); 1 change point per run drawn "
            "among 1..K, K 50: a given call of a CLI process is held in a run with probability "
            "1/50");
  // The miss is about 5.5e-6, so the chance floors to 99.99 and takes the "over" wording.
  EXPECT_EQ(lines[1],
            "sched: a check-then-act window between two calls of one CLI process, met by a call "
            "of another within 250 ms, would have failed at least one of these 600 runs with "
            "probability over 99.99 %");
  EXPECT_EQ(lines[2],
            "sched: 2 of 600 runs held a listener or hook-check call while the other touched the "
            "same mailbox (600 held a call)");
}

TEST(SoakFigures, RoundsTheChanceDownAndNamesTheRangeOfBounds) {
  struct Case {
    const char* name;
    std::size_t runs;
    std::size_t bound;
    const char* chance;
  };
  const Case cases[] = {
      // 1 - (1 - 1/10)^10 = 65.13 %.
      {"some", 10, 10, "with probability 65.13 %"},
      // 1 - (1 - 1/25)^1000 rounds to 100 %, which it is not.
      {"nearly certain", 1000, 25, "with probability over 99.99 %"},
      // A run whose one point is its change point holds every call it has.
      {"certain", 3, 1, "with probability 100.00 %"},
  };
  // The three cases cover each way through the rounding: a plain floor, the "over" wording, and a
  // miss of exactly 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto lines =
        statement_lines(soak_figures(std::vector<RunSchedule>(c.runs, run(1, c.bound))), 250ms);
    EXPECT_NE(lines[1].find(c.chance), std::string::npos) << lines[1];
  }
  // The larger bound comes first, so the second run has to lower the smallest bound while leaving
  // the largest alone.
  std::vector<RunSchedule> runs = {run(20, 64), run(20, 25)};
  const auto lines = statement_lines(soak_figures(runs), 250ms);
  EXPECT_NE(lines[0].find("K 25 to 64: a given call of a CLI process is held in a run with "
                          "probability 1/64 to 1/25"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace sched
