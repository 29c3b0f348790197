/*
 * Renders a soak's report as Markdown text: a verdict heading, a short list of facts, a table of
 * outcomes, a table of failure rates and links to saved outputs. The second table has a row per
 * strategy when the report has a portfolio, and otherwise a row per band of hook timings; both go
 * through the same row helpers, so their columns match. Blank lines are appended by hand between
 * the blocks, because a Markdown table runs on until one. Rates and intervals share one percent
 * format throughout.
 */
#include "soak/reporting/markdown_document.h"

#include <cstdio>

#include "harness/base/text.h"
#include "soak/judging/tally.h"
#include "soak/reporting/exit_status.h"
#include "soak/reporting/summary_text.h"

namespace soak {
namespace {

// Joins the cells as they are: {"outcome", "runs"} gives "| outcome | runs |" and a line end. A
// pipe inside a cell would split it, so text that may hold one has to go through markdown_text
// first.
std::string row(std::initializer_list<std::string> cells) {
  std::string text = "|";
  for (const std::string& cell : cells) {
    text += " " + cell + " |";
  }
  return text + "\n";
}

std::string rate_row(const std::string& what, std::size_t runs, std::size_t failed,
                     const Interval& interval) {
  // Without the check, a strategy with a share but no runs would divide 0 by 0 and print a value
  // that is not a number. 3 failed of 40 gives 0.075.
  const double rate = runs == 0 ? 0 : static_cast<double>(failed) / static_cast<double>(runs);
  return row({what, std::to_string(runs), std::to_string(failed), percent_text(rate),
              percent_text(interval.lower) + " to " + percent_text(interval.upper)});
}

std::string verdict_heading(const SoakReport& report, const Figures& figures) {
  const Tally& tally = figures.all;
  const int status = exit_status(report, figures);
  std::string text = "## race_soak: ";
  // The stop signal is looked at before the status, so an interrupted soak is not called passed or
  // failed. A heading may say "passed" and still count failed runs, since the verdict comes from
  // the exit status.
  if (report.stop_signal) {
    text += "interrupted";
  } else if (status == 0) {
    text += "passed";
  } else {
    text += "failed";
  }
  return text + " (" + std::to_string(tally.failed) + " of " + std::to_string(tally.runs) +
         " runs failed)\n\n";
}

std::string band_label(const Band& band, bool offsets) {
  char buffer[64];
  // Two dots keep a range with negative ends readable: -20 and -11 give "-20..-11 ms", where a
  // hyphen would give "-20--11 ms". Two ints with either format fit well within the buffer.
  std::snprintf(buffer, sizeof buffer, offsets ? "%d..%d ms" : "%d-%d ms", band.from_ms,
                band.to_ms);
  return buffer;
}

}  // namespace

std::string markdown_text(std::string_view text) {
  std::string escaped;
  for (const char c : harness::decode_utf8_lossy(text)) {
    // Each line end character becomes its own space, so "\r\n" leaves two. A real line end would
    // close the table row or list item.
    if (c == '\n' || c == '\r') {
      escaped += ' ';
    } else if (std::string_view("|`*_[]<>\\").find(c) != std::string_view::npos) {
      // The backslash is in the set as well; left alone, one already in the text would combine
      // with the character after it. "a|b" comes out as "a\|b".
      escaped += '\\';
      escaped += c;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string markdown_document(const SoakReport& report, const Figures& figures) {
  const Tally& tally = figures.all;
  std::string text = verdict_heading(report, figures);
  text += "- CLI under test: ";
  if (report.config.cli) {
    text +=
        "`" + report.config.cli->path.string() + "` (sha256 `" + report.config.cli->sha256 + "`)\n";
  } else {
    text += "the one built into the race executable\n";
  }
  if (report.sources.empty()) {
    text += "- race executable: `" + report.config.exe.string() + "`\n";
  } else {
    text += "- merged from " + std::to_string(report.sources.size()) + " soaks\n";
  }
  text += "- failure rate: " + percent_text(tally.rate) + ", 95 % Wilson interval " +
          percent_text(tally.interval.lower) + " to " + percent_text(tally.interval.upper) + "\n\n";

  // The colon in "---:" aligns the column of numbers to the right.
  text += row({"outcome", "runs"}) + row({"---", "---:"});
  text += row({"passed", std::to_string(tally.passed)});
  for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
    text += row({std::string(outcome_label(kFailureKinds[i])), std::to_string(tally.by_kind[i])});
  }
  text += "\n";

  if (report.config.portfolio) {
    text += row({"strategy", "runs", "failed", "rate", "95 % interval"}) +
            row({"---", "---:", "---:", "---:", "---"});
    for (const Strategy strategy : kStrategies) {
      const Tally& of_strategy = figures.of(strategy);
      // Strategies that were given no share and made no runs are skipped. One with a share but no
      // runs stays, as a row of zero runs.
      if (report.config.portfolio->share(strategy) != 0 || of_strategy.runs != 0) {
        text += rate_row(std::string(strategy_label(strategy)), of_strategy.runs,
                         of_strategy.failed, of_strategy.interval);
      }
    }
    text += rate_row("all", tally.runs, tally.failed, tally.interval) + "\n";
  } else {
    const std::vector<Band>& bands = figures.bands;
    // Without a range of its own the soak used one fixed pause, so this is false and the heading
    // speaks of pauses.
    const bool offsets =
        report.config.hook_range && report.config.hook_range->timing == HookTiming::Offset;
    text += row({offsets ? "hook check offset" : "pause before hook check", "runs", "failed",
                 "rate", "95 % interval"}) +
            row({"---", "---:", "---:", "---:", "---"});
    // With no bands to list, one row for the whole soak keeps the table from having a heading and
    // no body.
    if (bands.empty()) {
      text += rate_row("all runs", tally.runs, tally.failed, tally.interval);
    }
    for (const Band& band : bands) {
      text += rate_row(band_label(band, offsets), band.runs, band.failed, band.interval);
    }
    text += "\n";
  }

  if (!report.saved.empty()) {
    text += "Output of the first failing run of each kind:\n\n";
    for (const SavedOutput& saved : report.saved) {
      // The generic form uses forward slashes on every platform, as link targets need. The visible
      // text is escaped, while the target stands in angle brackets, which let it contain spaces.
      const std::string file = saved.file.generic_string();
      text += "- " + std::string(outcome_label(saved.kind)) + " (run " + std::to_string(saved.run) +
              "): [" + markdown_text(file) + "](<" + file + ">)\n";
    }
    text += "\n";
  }
  return text;
}

}  // namespace soak
