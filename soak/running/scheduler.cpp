#include "soak/running/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "soak/judging/start_order_verdict.h"
#include "soak/running/concurrency_controller.h"
#include "soak/running/memory_room.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// How often the soak looks for a stop signal while no run ends.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);

// SplitMix64's finaliser: turns consecutive numbers into well-spread 64-bit values.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// A run handed to a worker, and when it started.
struct StartedRun {
  RunRequest request;
  Clock::time_point at;
};

// Hands out the runs to make, to as many workers at once as the level allows: the jobs of the
// configuration, or the controller's level when the soak sets the runs at once itself.
class RunQueue {
 public:
  RunQueue(const SoakConfig& config, Clock::time_point start) : config_(config), start_(start) {
    if (config.most_jobs && *config.most_jobs > config.jobs) {
      controller_.emplace(config.jobs, *config.most_jobs, start,
                          [this](std::size_t going) { return memory_.runs_with(going); });
    }
  }

  // The next run for worker `worker` (from 0), once the level lets that worker go; nullopt once
  // no more should start.
  std::optional<StartedRun> next(std::size_t worker) {
    std::unique_lock lock(mutex_);
    level_changed_.wait(lock, [&] { return closed_ || worker < level_locked(); });
    if (closed_ || (config_.runs && started_ >= *config_.runs) ||
        (config_.duration && Clock::now() - start_ >= *config_.duration)) {
      close_locked();
      return std::nullopt;
    }
    RunRequest request{++started_, std::nullopt};
    if (config_.portfolio) {
      request.strategy = strategy_of_run(*config_.portfolio, config_.seed, request.number);
    }
    const std::optional<HookTimingRange> range =
        request.strategy && hunts(*request.strategy) ? kOverlapOffsets : config_.hook_range;
    if (range) {
      request.hook_timing_ms = hook_timing_of_run(*range, config_.seed, request.number);
      request.hook_timing = range->timing;
    }
    const Clock::time_point now = Clock::now();
    if (controller_) {
      controller_->run_started(now);
    }
    return StartedRun{request, now};
  }

  // A run that started at `started` has ended, cancelled or not.
  void ended(Clock::time_point started) {
    const std::lock_guard lock(mutex_);
    if (!controller_ || closed_ || cancelled_) {
      return;
    }
    const std::size_t before = controller_->level();
    if (controller_->run_ended(started, Clock::now()) > before) {
      level_changed_.notify_all();
    }
  }

  // How many runs may go at once now.
  std::size_t level() {
    const std::lock_guard lock(mutex_);
    return level_locked();
  }

  // The runs at once it settled on and the most it tried; nullopt when the jobs were pinned.
  std::optional<std::pair<std::size_t, std::size_t>> chosen_levels() {
    const std::lock_guard lock(mutex_);
    if (!controller_) {
      return std::nullopt;
    }
    return std::pair{controller_->level(), controller_->highest()};
  }

  // No more runs start; with `cancelling`, the runs cut short say nothing of the level.
  void close(bool cancelling = false) {
    const std::lock_guard lock(mutex_);
    cancelled_ = cancelled_ || cancelling;
    close_locked();
  }

 private:
  std::size_t level_locked() const { return controller_ ? controller_->level() : config_.jobs; }

  void close_locked() {
    closed_ = true;
    level_changed_.notify_all();
  }

  const SoakConfig& config_;
  const Clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable level_changed_;
  const MemoryRoom memory_;
  std::optional<ConcurrencyController> controller_;
  std::size_t started_ = 0;
  bool closed_ = false;
  bool cancelled_ = false;
};

// Decides, as each run ends and before its worker starts another, whether to start any more:
// not after the first failure with `until_fail`, nor once the runs in start order settle the
// failure rate against the configuration's limit. In a portfolio the limit judges the runs made as
// CI makes them, and a failure of a hunting strategy settles the soak as failed.
class EarlyStop {
 public:
  explicit EarlyStop(const SoakConfig& config) : config_(config) {
    if (config.max_failure_rate) {
      verdict_.emplace(*config.max_failure_rate);
    }
  }

  // Counts `record` unless it was cancelled; true when no run should start any more.
  bool counts_to_stop(const FinishedRun& record) {
    if (record.cancelled) {
      return false;
    }
    const bool failed = record.outcome != Outcome::Passed;
    const bool hunting = record.strategy && hunts(*record.strategy);
    const std::lock_guard lock(mutex_);
    const bool settled = verdict_ && verdict_->add(record.number, failed, !hunting);
    return (config_.until_fail && failed) || settled;
  }

  std::optional<std::size_t> early_verdict_after() {
    const std::lock_guard lock(mutex_);
    return verdict_ ? verdict_->early_verdict_after() : std::nullopt;
  }

 private:
  const SoakConfig& config_;
  std::mutex mutex_;
  std::optional<StartOrderVerdict> verdict_;
};

// Finished runs on their way from the workers to the soak's thread.
class RecordChannel {
 public:
  enum class Wait { Record, Timeout, AllDone };

  void push(FinishedRun record) {
    {
      const std::lock_guard lock(mutex_);
      records_.push_back(std::move(record));
    }
    changed_.notify_one();
  }

  // Before a worker is started: the channel waits for it too.
  void worker_starting() {
    const std::lock_guard lock(mutex_);
    ++workers_left_;
  }

  void worker_done() {
    {
      const std::lock_guard lock(mutex_);
      --workers_left_;
    }
    changed_.notify_one();
  }

  // Waits until `deadline` at most for a record, which it moves into `record`.
  Wait pop(FinishedRun& record, Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return !records_.empty() || workers_left_ == 0; });
    if (!records_.empty()) {
      record = std::move(records_.front());
      records_.pop_front();
      return Wait::Record;
    }
    return workers_left_ == 0 ? Wait::AllDone : Wait::Timeout;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<FinishedRun> records_;
  std::size_t workers_left_ = 0;
};

}  // namespace

std::optional<Clock::duration> time_left(const SoakConfig& config, std::size_t done,
                                         Clock::duration elapsed) {
  // In floating point and capped: a run count near 2^64 would overflow the clock's integer.
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  std::optional<double> left;
  if (config.runs && done > 0) {
    const double remaining = static_cast<double>(*config.runs - std::min(done, *config.runs));
    left = std::chrono::duration<double>(elapsed).count() * remaining / static_cast<double>(done);
  }
  if (config.duration) {
    const double until_end = std::chrono::duration<double>(*config.duration - elapsed).count();
    left = std::min(left.value_or(until_end), until_end);
  }
  if (!left) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(std::clamp(*left, 0.0, kLongest)));
}

std::size_t worker_count(const SoakConfig& config) {
  const std::size_t most = config.most_jobs.value_or(config.jobs);
  return config.runs ? std::min(most, *config.runs) : most;
}

int hook_timing_of_run(const HookTimingRange& range, std::uint64_t seed, std::size_t number) {
  const auto width = static_cast<std::uint64_t>(range.max_ms - range.min_ms) + 1;
  return range.min_ms + static_cast<int>(mix(seed ^ mix(number)) % width);
}

SoakResult run_soak(const SoakConfig& config, const RunFunction& run,
                    const SoakCallbacks& callbacks) {
  SoakResult result;
  const Clock::time_point start = Clock::now();
  RunQueue queue(config, start);
  const std::size_t most_workers = worker_count(config);
  RecordChannel channel;
  std::atomic<bool> cancel{false};
  EarlyStop early_stop(config);
  const auto work = [&](std::size_t worker) {
    while (const std::optional<StartedRun> started = queue.next(worker)) {
      FinishedRun record = run(started->request, cancel);
      queue.ended(started->at);
      // Decided here rather than when the record arrives, so that no worker starts another run
      // in between.
      if (early_stop.counts_to_stop(record)) {
        queue.close();
      }
      channel.push(std::move(record));
    }
    channel.worker_done();
  };
  std::vector<std::thread> workers;
  // Workers start as the level first allows them, and stay until the soak ends.
  bool out_of_threads = false;
  const auto start_workers = [&] {
    const std::size_t wanted = std::min(queue.level(), most_workers);
    while (!out_of_threads && workers.size() < wanted) {
      channel.worker_starting();
      try {
        workers.emplace_back(work, workers.size());
      } catch (const std::system_error&) {
        // Fewer workers than asked for still make every run; none at all is the caller's error.
        channel.worker_done();
        out_of_threads = true;
      }
    }
  };
  start_workers();

  std::size_t failed = 0;
  Clock::time_point next_tick = start + callbacks.tick;
  for (;;) {
    if (!result.stop_signal && (result.stop_signal = callbacks.stop_requested())) {
      queue.close(/*cancelling=*/true);
      cancel = true;
    }
    if (!cancel && callbacks.give_up()) {
      queue.close(/*cancelling=*/true);
      cancel = true;
    }
    start_workers();
    FinishedRun record;
    const auto wait = channel.pop(record, std::min(next_tick, Clock::now() + kStopCheckInterval));
    if (wait == RecordChannel::Wait::AllDone) {
      break;
    }
    if (wait == RecordChannel::Wait::Record && record.cancelled) {
      ++result.cancelled;
    } else if (wait == RecordChannel::Wait::Record) {
      failed += record.outcome != Outcome::Passed;
      callbacks.on_record(record);
      result.records.push_back(std::move(record));
    }
    if (const Clock::time_point now = Clock::now(); now >= next_tick) {
      const Clock::duration elapsed = now - start;
      callbacks.on_tick({result.records.size(), failed, elapsed,
                         time_left(config, result.records.size(), elapsed)});
      next_tick = now + callbacks.tick;
    }
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  result.workers = workers.size();
  if (const auto levels = queue.chosen_levels()) {
    result.settled_jobs = levels->first;
    result.highest_jobs = levels->second;
  }
  result.early_verdict_after = early_stop.early_verdict_after();
  result.elapsed = Clock::now() - start;
  return result;
}

}  // namespace soak
