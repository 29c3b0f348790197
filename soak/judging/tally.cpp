/*
 * Turns a list of finished runs into the counts, rates, intervals and quantiles that a soak is
 * judged by. figures_of is the entry that joins the parts: one tally over all records, one per
 * strategy from a filtered copy, the hunting check and the timing bands. Nothing is kept between
 * calls, so the figures describe the records as they were when passed in.
 */
#include "soak/judging/tally.h"

#include <algorithm>
#include <map>

#include "soak/judging/confidence_sequence.h"

namespace soak {

Tally tally_of(const std::vector<FinishedRun>& records) {
  Tally tally;
  std::vector<double> seconds;
  for (const FinishedRun& record : records) {
    ++tally.runs;
    seconds.push_back(record.seconds);
    if (record.outcome == Outcome::Passed) {
      ++tally.passed;
      continue;
    }
    ++tally.failed;
    const auto kind = std::find(kFailureKinds.begin(), kFailureKinds.end(), record.outcome);
    // Each outcome other than Passed has to be listed in kFailureKinds: for one that is not, find
    // returns end() and the index would lie one past by_kind.
    ++tally.by_kind[static_cast<std::size_t>(kind - kFailureKinds.begin())];
  }
  // Without runs the rate stays 0 instead of becoming 0 / 0, which is NaN.
  if (tally.runs > 0) {
    tally.rate = static_cast<double>(tally.failed) / static_cast<double>(tally.runs);
  }
  tally.interval = wilson_interval(tally.failed, tally.runs);
  tally.sequence = confidence_sequence(tally.failed, tally.runs);
  // quantile reads its input by rank and needs it ascending.
  std::sort(seconds.begin(), seconds.end());
  tally.median = quantile(seconds, 0.5);
  tally.p90 = quantile(seconds, 0.9);
  tally.p99 = quantile(seconds, 0.99);
  return tally;
}

Tally tally_of(const std::vector<FinishedRun>& records, Strategy strategy) {
  std::vector<FinishedRun> runs;
  for (const FinishedRun& record : records) {
    // A run without a strategy equals none, so it counts in the overall tally alone.
    if (record.strategy == strategy) {
      runs.push_back(record);
    }
  }
  return tally_of(runs);
}

bool hunting_run_failed(const std::vector<FinishedRun>& records) {
  return std::any_of(records.begin(), records.end(), [](const FinishedRun& record) {
    return record.strategy && hunts(*record.strategy) && record.outcome != Outcome::Passed;
  });
}

std::vector<Band> hook_timing_bands(const std::vector<FinishedRun>& records) {
  constexpr int kWidth = 10;
  std::map<int, Band> bands;
  for (const FinishedRun& record : records) {
    if (!record.hook_timing_ms) {
      continue;
    }
    // Rounded down, so that an offset of -5 ms falls in -10..-1, not in 0..9.
    const int value = *record.hook_timing_ms;
    // Integer division rounds towards zero, hence the shift for negative values: -10 gives -19 /
    // 10 = -1 and band -10, while -11 gives -20 / 10 = -2 and band -20.
    const int from = (value >= 0 ? value / kWidth : (value - kWidth + 1) / kWidth) * kWidth;
    Band& band = bands[from];
    band.from_ms = from;
    band.to_ms = from + kWidth - 1;
    ++band.runs;
    if (record.outcome != Outcome::Passed) {
      ++band.failed;
    }
  }
  std::vector<Band> list;
  // The map yields its bands in ascending order, and the intervals wait until the counts are
  // final.
  for (auto& [from, band] : bands) {
    band.interval = wilson_interval(band.failed, band.runs);
    list.push_back(band);
  }
  return list;
}

Figures figures_of(const std::vector<FinishedRun>& records) {
  Figures figures;
  figures.all = tally_of(records);
  for (const Strategy strategy : kStrategies) {
    // Stored by enum value, the same index that Figures::of reads.
    figures.by_strategy[static_cast<std::size_t>(strategy)] = tally_of(records, strategy);
  }
  figures.hunting_failed = hunting_run_failed(records);
  figures.bands = hook_timing_bands(records);
  return figures;
}

}  // namespace soak
