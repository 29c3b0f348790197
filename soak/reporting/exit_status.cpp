#include "soak/reporting/exit_status.h"

#include "soak/judging/confidence_sequence.h"

namespace soak {

bool soak_passed(const Tally& tally, std::optional<double> max_failure_rate) {
  if (max_failure_rate) {
    return rate_verdict(tally.failed, tally.runs, *max_failure_rate) == RateVerdict::AtMost;
  }
  return tally.failed == 0;
}

bool report_passed(const SoakReport& report) {
  if (!report.config.portfolio) {
    return soak_passed(tally_of(report.records), report.config.max_failure_rate);
  }
  // A double delivery under any timing is a defect of the CLI, whatever the rate as CI sees it.
  if (hunting_run_failed(report.records)) {
    return false;
  }
  return report.config.max_failure_rate
             ? soak_passed(tally_of(report.records, Strategy::AsCi), report.config.max_failure_rate)
             : soak_passed(tally_of(report.records), std::nullopt);
}

int exit_status(const SoakReport& report) {
  if (report.stop_signal) {
    return 128 + *report.stop_signal;
  }
  // No verdict: the perturbation did not reach the race, or a failing run's output was lost.
  if (!report.reach_problem.empty() || !report.problems.empty()) {
    return 2;
  }
  return report_passed(report) ? 0 : 1;
}

}  // namespace soak
