#pragma once

#include <string>
#include <string_view>

#include "soak/reporting/soak_report.h"

namespace soak {

// The --svg picture of a soak, a self-contained SVG document: above, the failure rate per 10 ms
// band of pauses (or of all runs, without a range of pauses) with its 95 % Wilson interval as an
// error bar; below, how the runs' wall times are spread.
std::string svg_picture(const SoakReport& report);

// `text` as XML character data: the markup characters escaped, invalid UTF-8 and the control
// characters XML forbids replaced.
std::string xml_text(std::string_view text);

}  // namespace soak
