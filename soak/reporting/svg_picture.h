#pragma once

#include <string>
#include <string_view>

#include "soak/judging/tally.h"
#include "soak/reporting/soak_report.h"

namespace soak {

// The --svg picture of a soak, a self-contained SVG document: above, the failure rate per 10 ms
// band of pauses (or of all runs, without a range of pauses) with its 95 % Wilson interval as an
// error bar; below, how the runs' wall times are spread.
std::string svg_picture(const SoakReport& report, const Figures& figures);
// The same for a report whose figures are not at hand.
inline std::string svg_picture(const SoakReport& report) {
  return svg_picture(report, figures_of(report.records));
}

// `text` as XML character data: the markup characters escaped, invalid UTF-8 and the control
// characters XML forbids replaced.
std::string xml_text(std::string_view text);

}  // namespace soak
