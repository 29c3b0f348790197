#include "soak/running/concurrency_controller.h"

#include <algorithm>
#include <utility>

namespace soak {
namespace {

// A cohort is measured once this share of it has ended: its median is known by then, within
// the spread of its starts, without waiting for its slowest run.
constexpr double kCohortShareEnded = 0.75;

}  // namespace

ConcurrencyController::ConcurrencyController(std::size_t start, std::size_t most,
                                             Clock::time_point now, Room room)
    : start_(std::max<std::size_t>(start, 1)),
      most_(std::max(most, start_)),
      room_(std::move(room)),
      level_(start_),
      highest_(start_) {
  settled_ = level_ >= most_;
  change_to(level_, now);
}

void ConcurrencyController::run_started(Clock::time_point now) {
  if (now >= cohort_from_ && cohort_started_ < cohort_size_ && ++cohort_started_ == cohort_size_) {
    cohort_until_ = now;
  }
}

std::size_t ConcurrencyController::run_ended(Clock::time_point started, Clock::time_point ended) {
  // Until the cohort is full, every run started since it began is one of it.
  if (started < cohort_from_ || (cohort_until_ && started > *cohort_until_)) {
    return level_;
  }
  cohort_walls_.push_back(std::chrono::duration<double>(ended - started).count());
  if (static_cast<double>(cohort_walls_.size()) <
      kCohortShareEnded * static_cast<double>(cohort_size_)) {
    return level_;
  }
  // The cohort's median: the runs still going took longer than any that ended.
  const auto middle = cohort_walls_.begin() + static_cast<std::ptrdiff_t>(cohort_size_ / 2);
  std::nth_element(cohort_walls_.begin(), middle, cohort_walls_.end());
  decide({level_, std::max(*middle, 1e-3)}, ended);
  return level_;
}

void ConcurrencyController::decide(const Measure& measured, Clock::time_point now) {
  quickest_ = std::min(quickest_.value_or(measured.wall_seconds), measured.wall_seconds);
  const double stretch = measured.wall_seconds / *quickest_;
  const std::size_t room = room_ ? room_(level_) : most_;
  if (settled_) {
    if ((stretch > kBackOffStretch || room < level_) && level_ > start_) {
      change_to(std::max(level_ / 2, start_), now);
    } else {
      change_to(level_, now);
    }
    return;
  }
  if (last_) {
    const double gain = measured.throughput() / last_->throughput();
    if (gain < kWorthKeeping || stretch > kMostStretch) {
      settled_ = true;
      change_to(last_->level, now);
      return;
    }
    if (gain < kWorthRaising) {
      settled_ = true;
      change_to(level_, now);
      return;
    }
  }
  last_ = measured;
  const std::size_t next = std::min({level_ * 2, most_, room});
  if (next <= level_) {
    settled_ = true;
    change_to(level_, now);
    return;
  }
  change_to(next, now);
  highest_ = std::max(highest_, level_);
}

void ConcurrencyController::change_to(std::size_t level, Clock::time_point now) {
  level_ = level;
  // Runs started at once as the level rises all start their processes together; the cohort
  // waits half a run for that to pass.
  const auto half_run = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(quickest_.value_or(0) / 2));
  cohort_from_ = now + half_run;
  cohort_until_.reset();
  cohort_size_ = std::max(kLeastCohort, level_ / 4);
  cohort_started_ = 0;
  cohort_walls_.clear();
}

}  // namespace soak
