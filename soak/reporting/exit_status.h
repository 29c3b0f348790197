#pragma once

#include <optional>

#include "soak/judging/tally.h"
#include "soak/reporting/soak_report.h"

namespace soak {

// Whether a soak with this tally passes: no run failed or, with a maximum rate, the failure
// rate's confidence sequence shows the rate to be at most that.
bool soak_passed(const Tally& tally, std::optional<double> max_failure_rate);

// Whether `report` passed: soak_passed over every run; in a portfolio no run of a hunting
// strategy may fail, and a maximum rate judges the runs made as CI makes them.
bool report_passed(const SoakReport& report, const Figures& figures);

// 0 when the soak passed, 1 otherwise; 128 + the signal's number when a stop signal ended it; 2
// for no verdict: the perturbation did not reach the race, or a failing run's output was lost.
int exit_status(const SoakReport& report, const Figures& figures);
// The same for a report whose figures are not at hand.
inline int exit_status(const SoakReport& report) {
  return exit_status(report, figures_of(report.records));
}

}  // namespace soak
