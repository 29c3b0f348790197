#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "soak/judging/finished_run.h"
#include "soak/judging/statistics.h"

namespace soak {

struct Tally {
  std::size_t runs = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::array<std::size_t, kFailureKinds.size()> by_kind{};  // in kFailureKinds order
  double rate = 0;
  Interval interval;  // 95 % Wilson interval: for this many runs, looked at once
  Interval sequence;  // 95 % confidence sequence: holds however often the soak looked
  // Wall time per run in seconds.
  double median = 0;
  double p90 = 0;
  double p99 = 0;
};

Tally tally_of(const std::vector<FinishedRun>& records);

// The tally of the runs of `strategy` alone.
Tally tally_of(const std::vector<FinishedRun>& records, Strategy strategy);

// Whether a run of a hunting strategy failed.
bool hunting_run_failed(const std::vector<FinishedRun>& records);

// The runs whose pause or offset fell in [from_ms, to_ms].
struct Band {
  int from_ms = 0;
  int to_ms = 0;
  std::size_t runs = 0;
  std::size_t failed = 0;
  Interval interval;
};

// 10 ms bands (..., -10..-1, 0..9, 10..19, ...) of the runs with a chosen pause or offset,
// ascending; bands without runs are left out.
std::vector<Band> hook_timing_bands(const std::vector<FinishedRun>& records);

// What the counted runs of a soak add up to: worked out once (figures_of), then read by the
// verdict and by every report.
struct Figures {
  Tally all;
  // The runs of each strategy alone, in kStrategies order (empty tallies when none drew one).
  std::array<Tally, kStrategies.size()> by_strategy{};
  bool hunting_failed = false;  // see hunting_run_failed
  std::vector<Band> bands;      // see hook_timing_bands

  const Tally& of(Strategy strategy) const {
    return by_strategy[static_cast<std::size_t>(strategy)];
  }
};

Figures figures_of(const std::vector<FinishedRun>& records);

}  // namespace soak
