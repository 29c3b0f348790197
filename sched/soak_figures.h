#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sched/schedule.h"

namespace sched {

// The bound new runs draw their change points in until runs have finished, and how many
// finished runs' counts fix it.
inline constexpr std::size_t kInitialPointsBound = 64;
inline constexpr std::size_t kCalibrationRuns = 10;

// What one run's schedule did, for the soak's report.
struct RunSchedule {
  RunPlan plan;
  RunCounts counts;
  // Whether the run's calls were served to its end; a run stopped before its helper handed over
  // its listener was not.
  bool served = false;
  // Why serving failed (the helper could not install the filter, the listener broke); empty when
  // it did not.
  std::string problem;
};

// The bound K of a soak's runs: kInitialPointsBound until a run has finished, then a quarter
// more than the most points a finished run had, fixed once kCalibrationRuns have finished; or
// the bound given, throughout (to replay a run). Any thread may call it.
class PointsBound {
 public:
  explicit PointsBound(std::optional<std::size_t> fixed = std::nullopt) : fixed_(fixed) {}
  std::size_t current() const;
  void record(std::size_t points);

 private:
  mutable std::mutex mutex_;
  std::optional<std::size_t> fixed_;
  std::size_t finished_ = 0;
  std::size_t most_ = 0;
};

// A soak's schedules, summed up.
struct SoakFigures {
  std::size_t runs = 0;  // runs with a schedule
  std::size_t median_points = 0;
  std::size_t fewest_points = 0;
  std::size_t most_points = 0;
  std::size_t smallest_bound = 0;
  std::size_t largest_bound = 0;
  std::size_t depth = 0;
  // The chance that no run held a given call, over runs whose points all fell within their bound
  // (in the others a late call could not be drawn): the product of 1 - depth/K.
  double miss_probability = 1;
  std::size_t held_runs = 0;
  std::size_t crossed_runs = 0;
};

SoakFigures soak_figures(const std::vector<RunSchedule>& runs);

// What a clean soak proves, a line each: the points per run, the chance per run, what the runs
// give together, and how often the dangerous ordering was exercised.
std::vector<std::string> statement_lines(const SoakFigures& figures,
                                         std::chrono::milliseconds hold_bound);

}  // namespace sched
