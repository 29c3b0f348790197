#pragma once

#include <string>

#include "soak/judging/tally.h"
#include "soak/reporting/soak_report.h"

namespace soak {

// The --junit document of a soak, for CI dashboards that read JUnit XML: one testsuite holding
// the soak's properties (CLI, race executable, seed, options) and a testcase per strategy of its
// portfolio (or, where one strategy ran, per failure kind), which fails when the soak failed and
// runs of it did; its failure element gives the counts of each kind, the failure rate with its
// 95 % interval and where the saved outputs are. An interrupted soak adds a testcase with an
// error.
std::string junit_document(const SoakReport& report, const Figures& figures);
// The same for a report whose figures are not at hand.
inline std::string junit_document(const SoakReport& report) {
  return junit_document(report, figures_of(report.records));
}

}  // namespace soak
