/*
 * Chooses the bound that a soak's runs draw their change points in, and turns the schedules of its
 * runs into report lines. The two halves share no state. PointsBound learns from the counts passed
 * to record and answers current under a mutex, while soak_figures folds the runs into plain
 * figures that statement_lines puts into words.
 */
#include "sched/soak_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace sched {
namespace {

// One minus `miss` as a percentage rounded down, so that a statement never claims more than
// holds: "over 99.99 %" for a chance short of certainty that rounds to 100.
std::string percent_found(double miss) {
  // The floor is taken in hundredths of a percent to keep two decimals: a miss of 0.9^10, about
  // 0.34868, gives floor(6513.2) / 100 = 65.13.
  const double hundredths = std::floor((1 - miss) * 10000) / 100;
  // `miss` itself is tested because 1 - miss can round to exactly 1 when miss is tiny. A miss of
  // exactly 0 falls through and prints as 100.00 %.
  if (miss > 0 && hundredths >= 99.99) {
    return "over 99.99 %";
  }
  char text[32];
  std::snprintf(text, sizeof(text), "%.2f %%", hundredths);
  return text;
}

// "1/25", or "1/64 to 1/25" when the runs' bounds differed.
std::string chance_range(std::size_t depth, std::size_t smallest, std::size_t largest) {
  // The smaller bound gives the larger chance, so it ends a range written from low to high.
  const std::string most = std::to_string(depth) + "/" + std::to_string(smallest);
  return smallest == largest
             ? most
             : std::to_string(depth) + "/" + std::to_string(largest) + " to " + most;
}

}  // namespace

std::size_t PointsBound::current() const {
  const std::lock_guard lock(mutex_);
  if (fixed_) {
    return *fixed_;
  }
  // (most_ + 3) / 4 is a quarter rounded up: 40 points give 40 + 10 = 50, and 41 give 41 + 11 =
  // 52. The minimum of 1 covers finished runs that had no points.
  return finished_ == 0 ? kInitialPointsBound : std::max<std::size_t>(1, most_ + (most_ + 3) / 4);
}

void PointsBound::record(std::size_t points) {
  const std::lock_guard lock(mutex_);
  // Later runs are ignored, which is what fixes the bound. Until then most_ can only grow, so
  // after the first finished run the bound never falls.
  if (finished_ < kCalibrationRuns) {
    ++finished_;
    most_ = std::max(most_, points);
  }
}

SoakFigures soak_figures(const std::vector<RunSchedule>& runs) {
  SoakFigures figures;
  std::vector<std::size_t> points;
  for (const RunSchedule& run : runs) {
    // A run that was not served would pull the fewest and median points down with a count cut
    // short.
    if (!run.served) {
      continue;
    }
    ++figures.runs;
    points.push_back(run.counts.points);
    const std::size_t bound = run.plan.points_bound;
    // The first served run sets the minimum outright, since the initial 0 would win every
    // comparison.
    figures.smallest_bound = figures.runs == 1 ? bound : std::min(figures.smallest_bound, bound);
    figures.largest_bound = std::max(figures.largest_bound, bound);
    figures.depth = std::max(figures.depth, run.plan.change_points.size());
    // One change point in a bound of 50 multiplies the miss by 49/50. A bound of 0 is skipped to
    // avoid dividing by it, and the min keeps the factor from going negative. If no run qualifies,
    // the miss stays 1.
    if (bound > 0 && run.counts.points <= bound) {
      figures.miss_probability *=
          1 - std::min(1.0, double(run.plan.change_points.size()) / double(bound));
    }
    figures.held_runs += run.counts.held > 0 ? 1 : 0;
    figures.crossed_runs += run.counts.crossed ? 1 : 0;
  }
  if (!points.empty()) {
    std::sort(points.begin(), points.end());
    // For an even count this is the upper of the two middle values: index 300 of 600.
    figures.median_points = points[points.size() / 2];
    figures.fewest_points = points.front();
    figures.most_points = points.back();
  }
  return figures;
}

std::vector<std::string> statement_lines(const SoakFigures& figures,
                                         std::chrono::milliseconds hold_bound) {
  // Callers get one line here instead of three, so they must check the size before indexing.
  if (figures.runs == 0) {
    return {"sched: no run was scheduled"};
  }
  const std::string bounds =
      figures.smallest_bound == figures.largest_bound
          ? std::to_string(figures.largest_bound)
          : std::to_string(figures.smallest_bound) + " to " + std::to_string(figures.largest_bound);
  const std::string runs = std::to_string(figures.runs);
  const std::string change_points =
      std::to_string(figures.depth) + " change point" + (figures.depth == 1 ? "" : "s");
  return {
      "sched: " + std::to_string(figures.median_points) + " scheduling points per run (median; " +
          std::to_string(figures.fewest_points) + " to " + std::to_string(figures.most_points) +
          "); " + change_points + " per run drawn among 1..K, K " + bounds +
          ": a given call of a CLI process is held in a run with probability " +
          chance_range(figures.depth, figures.smallest_bound, figures.largest_bound),
      "sched: a check-then-act window between two calls of one CLI process, met by a call of "
      "another within " +
          std::to_string(hold_bound.count()) + " ms, would have failed at least one of these " +
          runs + " runs with probability " + percent_found(figures.miss_probability),
      "sched: " + std::to_string(figures.crossed_runs) + " of " + runs +
          " runs held a listener or hook-check call while the other touched the same mailbox (" +
          std::to_string(figures.held_runs) + " held a call)",
  };
}

}  // namespace sched
