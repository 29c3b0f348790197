#pragma once

#include <string>
#include <vector>

#include "harness/base/expected.h"
#include "soak/reporting/soak_report.h"

namespace soak {

// A soak's report and the name of the file it came from.
struct NamedReport {
  std::string name;
  SoakReport report;
};

// One report of all the runs of `soaks`, in order and numbered anew from 1, with the settings
// they share, as if one soak had made them all. Or why they cannot be merged: none given, two
// that hold the same soak (by its id: its runs would count twice), a soak
// that was interrupted (its runs are not a whole sample), or settings that differ (the pause, the
// settle window, the maximum failure rate), under which the runs answer different questions.
harness::Expected<SoakReport> merge_soaks(const std::vector<NamedReport>& soaks);

}  // namespace soak
