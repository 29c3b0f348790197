#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "soak/launcher.h"
#include "soak/options.h"
#include "soak/statistics.h"

namespace soak {

// The whole output of a failing run, kept in a file.
struct SavedOutput {
  Outcome kind = Outcome::Broke;
  std::size_t run = 0;
  std::filesystem::path file;
};

// Everything a finished (or interrupted) soak reports.
struct SoakReport {
  std::filesystem::path exe;
  std::size_t jobs = 1;
  std::chrono::seconds timeout{60};
  std::optional<HookDelayRange> hook_delay;
  std::uint64_t seed = 0;
  std::optional<double> max_failure_rate;
  std::vector<RunRecord> records;  // counted runs
  std::size_t cancelled = 0;
  std::optional<int> stop_signal;
  double elapsed_seconds = 0;
  std::vector<SavedOutput> saved;
  std::vector<std::string> problems;  // what went wrong saving outputs
};

struct Tally {
  std::size_t runs = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::array<std::size_t, kFailureKinds.size()> by_kind{};  // in kFailureKinds order
  double rate = 0;
  Interval interval;
  // Wall time per run in seconds.
  double median = 0;
  double p90 = 0;
  double p99 = 0;
};

Tally tally_of(const std::vector<RunRecord>& records);

// The runs whose pause fell in [from_ms, to_ms].
struct Band {
  int from_ms = 0;
  int to_ms = 0;
  std::size_t runs = 0;
  std::size_t failed = 0;
  Interval interval;
};

// 10 ms bands (0-9, 10-19, ...) of the runs with a chosen pause, ascending; bands without runs
// are left out.
std::vector<Band> hook_delay_bands(const std::vector<RunRecord>& records);

// 0 when no run failed (with a maximum rate: when the interval's upper end is at most that
// rate), 1 otherwise; 128 + the signal's number when a stop signal ended the soak.
int exit_status(const SoakReport& report);

}  // namespace soak
