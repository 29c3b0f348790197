#pragma once

#include <string>

#include "soak/judging/tally.h"
#include "soak/reporting/soak_report.h"

namespace soak {

// The --markdown summary of a soak, as a CI job summary shows it ($GITHUB_STEP_SUMMARY, a GitLab
// report): a heading with the verdict, the CLI, the counts by kind, the failure rate per strategy
// of its portfolio, or per band of pauses or offsets (or of all runs), as a table, and a line per
// saved output. Plain Markdown tables and lists; no HTML.
std::string markdown_document(const SoakReport& report, const Figures& figures);
// The same for a report whose figures are not at hand.
inline std::string markdown_document(const SoakReport& report) {
  return markdown_document(report, figures_of(report.records));
}

// `text` safe inside a Markdown table cell or line: the characters that would end a cell or
// start markup (| ` * _ [ ] < > \) are escaped, and line ends become spaces.
std::string markdown_text(std::string_view text);

}  // namespace soak
