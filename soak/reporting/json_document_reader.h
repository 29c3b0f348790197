#pragma once

#include <string>
#include <string_view>

#include "harness/base/expected.h"
#include "soak/reporting/soak_report.h"

namespace soak {

// A report read back from a json_document: the settings, the stop signal, the executable and
// seed of a soak of its own, the saved outputs and every counted run (without its outputs); or
// what is missing or malformed, as in `no valid "settle_ms"`.
harness::Expected<SoakReport> parse_json_document(std::string_view text);

}  // namespace soak
