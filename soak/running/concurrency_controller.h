#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace soak {

// Decides how many runs go at once when --jobs did not pin it. A run mostly waits, so more at
// once give more runs a second until the processors are busy; past that point each run only
// takes longer, and a run slowed far enough could fail for it. The controller starts at
// `start`, measures each level by the wall time of a cohort of runs started at it, and doubles
// the level while the throughput that gives (level over wall time, Little's law) rises by half
// and the wall time stays near the quickest seen; then it settles, on the last level that paid
// or on the one before. Settled, it halves the level (to `start` at least) whenever runs take
// twice the quickest wall time. Memory bounds it too: it never raises the level past what
// `room` says the memory left could hold, and halves it when that falls below the level. Not
// thread-safe: its callers hold one lock.
class ConcurrencyController {
 public:
  using Clock = std::chrono::steady_clock;

  // Doubling must raise the throughput by this much to be worth going on with.
  static constexpr double kWorthRaising = 1.5;
  // ... and by this much at all, or the level before it is kept.
  static constexpr double kWorthKeeping = 1.15;
  // A level whose runs take longer than this many times the quickest is not kept.
  static constexpr double kMostStretch = 1.5;
  // Settled, runs this much slower than the quickest halve the level.
  static constexpr double kBackOffStretch = 2.0;
  // The fewest runs a cohort is measured on.
  static constexpr std::size_t kLeastCohort = 8;

  // How many runs at once the memory left could hold, with `level` going.
  using Room = std::function<std::size_t(std::size_t level)>;

  ConcurrencyController(std::size_t start, std::size_t most, Clock::time_point now,
                        Room room = nullptr);

  std::size_t level() const { return level_; }
  // The highest level it has tried.
  std::size_t highest() const { return highest_; }
  bool settled() const { return settled_; }

  // A run starts now.
  void run_started(Clock::time_point now);
  // A run that started at `started` has ended at `ended`; the level to keep from now on.
  std::size_t run_ended(Clock::time_point started, Clock::time_point ended);

 private:
  // What a measured level gave.
  struct Measure {
    std::size_t level = 0;
    double wall_seconds = 0;
    double throughput() const { return static_cast<double>(level) / wall_seconds; }
  };

  void decide(const Measure& measured, Clock::time_point now);
  void change_to(std::size_t level, Clock::time_point now);

  const std::size_t start_;
  const std::size_t most_;
  const Room room_;
  std::size_t level_;
  std::size_t highest_;
  bool settled_ = false;
  // The cohort: the first `cohort_size_` runs started at or after `cohort_from_`, the last of
  // them at `cohort_until_` once all have started.
  Clock::time_point cohort_from_;
  std::optional<Clock::time_point> cohort_until_;
  std::size_t cohort_size_ = 0;
  std::size_t cohort_started_ = 0;
  std::vector<double> cohort_walls_;
  std::optional<Measure> last_;
  std::optional<double> quickest_;
};

}  // namespace soak
