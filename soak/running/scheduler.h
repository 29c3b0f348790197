#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "soak/judging/finished_run.h"
#include "soak/running/run_request.h"
#include "soak/settings/soak_config.h"
#include "soak/settings/strategy.h"

namespace soak {

// How many runs go at once at most: the jobs asked for, or the most the soak may raise them to,
// but no more than there are runs.
std::size_t worker_count(const SoakConfig& config);

// The pause of run `number` (from 1) under `seed`: uniform in the range, the same for the same
// seed and number on every platform.
int hook_timing_of_run(const HookTimingRange& range, std::uint64_t seed, std::size_t number);

// About how long until the last run ends after `done` runs in `elapsed`: the pace so far over the
// runs left, no later than the end of the duration, never negative; nullopt when it cannot be told.
std::optional<std::chrono::steady_clock::duration> time_left(
    const SoakConfig& config, std::size_t done, std::chrono::steady_clock::duration elapsed);

struct Progress {
  std::size_t done = 0;
  std::size_t failed = 0;
  std::chrono::steady_clock::duration elapsed{};
  // Until the last run should end, when it can be told.
  std::optional<std::chrono::steady_clock::duration> left;
};

// What the thread that runs the soak is told, on that thread.
struct SoakCallbacks {
  // Each finished run that counts, in the order they end; it may drop the run's outputs.
  std::function<void(FinishedRun&)> on_record = [](FinishedRun&) {};
  // About every `tick`.
  std::function<void(const Progress&)> on_tick = [](const Progress&) {};
  // A stop signal's number once one has arrived.
  std::function<std::optional<int>()> stop_requested = [] { return std::nullopt; };
  // True once the runs can answer nothing: those under way are cancelled and no more start, as
  // on a stop signal, but without one.
  std::function<bool()> give_up = [] { return false; };
  std::chrono::milliseconds tick{1000};
};

struct SoakResult {
  std::vector<FinishedRun> records;  // counted runs, in the order they ended
  std::size_t cancelled = 0;         // runs stopped by the stop signal
  std::optional<int> stop_signal;
  std::chrono::steady_clock::duration elapsed{};
  std::size_t workers = 0;  // worker threads that started
  // Where the soak set the runs at once itself: the number it ended on, and the most it tried.
  std::optional<std::size_t> settled_jobs;
  std::optional<std::size_t> highest_jobs;
  // The runs 1..N in start order that settled the failure rate against the configuration's limit.
  std::optional<std::size_t> early_verdict_after;
};

using RunFunction = std::function<FinishedRun(const RunRequest&, const std::atomic<bool>& cancel)>;

// Makes the runs of `config` with `run`, `config.jobs` at once, or from there as many as a
// ConcurrencyController settles on when the configuration has `most_jobs`, and returns once every
// worker has ended. A stop request cancels the running runs and starts no more; with
// `until_fail`, the first failure starts no more, and with a maximum failure rate so does a
// settled verdict: then the runs under way finish and count.
SoakResult run_soak(const SoakConfig& config, const RunFunction& run,
                    const SoakCallbacks& callbacks);

}  // namespace soak
