#include "soak/reporting/exit_status.h"

#include "soak/judging/confidence_sequence.h"

namespace soak {

bool soak_passed(const Tally& tally, std::optional<double> max_failure_rate) {
  if (max_failure_rate) {
    return rate_verdict(tally.failed, tally.runs, *max_failure_rate) == RateVerdict::AtMost;
  }
  return tally.failed == 0;
}

bool report_passed(const SoakReport& report, const Figures& figures) {
  if (!report.config.portfolio) {
    return soak_passed(figures.all, report.config.max_failure_rate);
  }
  // A double delivery under any timing is a defect of the CLI, whatever the rate as CI sees it.
  if (figures.hunting_failed) {
    return false;
  }
  return report.config.max_failure_rate
             ? soak_passed(figures.of(Strategy::AsCi), report.config.max_failure_rate)
             : soak_passed(figures.all, std::nullopt);
}

int exit_status(const SoakReport& report, const Figures& figures) {
  if (report.stop_signal) {
    return 128 + *report.stop_signal;
  }
  // No verdict: the perturbation did not reach the race, or a failing run's output was lost.
  if (!report.reach_problem.empty() || !report.problems.empty()) {
    return 2;
  }
  return report_passed(report, figures) ? 0 : 1;
}

}  // namespace soak
