#pragma once

#include <string>

#include "soak/soak_report.h"

namespace soak {

// The --json document: the settings, the summary's figures, the saved outputs, the bands and
// every counted run, ending in a line feed. A merged report also lists the soaks it combines.
std::string json_document(const SoakReport& report);

}  // namespace soak
