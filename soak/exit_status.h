#pragma once

#include <optional>

#include "soak/soak_report.h"
#include "soak/tally.h"

namespace soak {

// Whether a soak with this tally passes: no run failed or, with a maximum rate, the failure
// rate's confidence sequence shows the rate to be at most that.
bool soak_passed(const Tally& tally, std::optional<double> max_failure_rate);

// 0 when the soak passed, 1 otherwise; 128 + the signal's number when a stop signal ended it; 2
// for no verdict: the perturbation did not reach the race, or a failing run's output was lost.
int exit_status(const SoakReport& report);

}  // namespace soak
