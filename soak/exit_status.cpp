/*
 * Turns a report into a process exit status; a stop signal is looked at before the verdict, so
 * SIGINT gives 128 + 2 = 130.
 */
#include "soak/exit_status.h"

namespace soak {

bool soak_passed(const Tally& tally, std::optional<double> max_failure_rate) {
  if (max_failure_rate) {
    return tally.interval.upper <= *max_failure_rate;
  }
  return tally.failed == 0;
}

int exit_status(const SoakReport& report) {
  if (report.stop_signal) {
    return 128 + *report.stop_signal;
  }
  return soak_passed(tally_of(report.records), report.max_failure_rate) ? 0 : 1;
}

}  // namespace soak
