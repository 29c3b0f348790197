#pragma once

#include <string>

#include "soak/judging/tally.h"
#include "soak/reporting/soak_report.h"

namespace soak {

// The form of the documents this race_soak writes and reads; another is refused, since its
// figures may mean something else.
inline constexpr int kJsonFormatVersion = 2;

// The --json document: the settings, the summary's figures, the saved outputs, the bands and
// every counted run, ending in a line feed; first its format version and the ids of its soaks. A
// merged report also lists the soaks it combines.
std::string json_document(const SoakReport& report, const Figures& figures);
// The same for a report whose figures are not at hand.
inline std::string json_document(const SoakReport& report) {
  return json_document(report, figures_of(report.records));
}

}  // namespace soak
