/*
 * Turns a soak's report and its figures into one JUnit XML string. The exit status is asked for
 * once, and its answer decides whether failing runs may mark a testcase as failed, so a soak that
 * passes overall has no failed cases. The testcases are built first, while shared counters of
 * tests and failures go up, because the opening tags written ahead of them carry the totals. Small
 * helpers return fragments that already hold their indentation and line ends; the bodies of
 * failures are plain text until the caller escapes them. Nothing is written to disk here.
 */
#include "soak/reporting/junit_document.h"

#include <cstdio>

#include "soak/judging/tally.h"
#include "soak/reporting/exit_status.h"
#include "soak/reporting/summary_text.h"
#include "soak/reporting/svg_picture.h"

namespace soak {
namespace {

// Seconds with at most three decimals, as JUnit's time attribute takes them.
std::string seconds_attribute(double seconds) {
  // A negative time is written as 0.000, and 12.3456 becomes 12.346. The buffer bounds the result:
  // snprintf would cut a longer number short rather than write past the end.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds < 0 ? 0.0 : seconds);
  return buffer;
}

// The result begins with a space, so calls can be chained straight after a tag name:
// attribute("name", "cli") gives a space and then name="cli". Only the value is escaped; the name
// goes in as it is and has to be a valid XML name already.
std::string attribute(std::string_view name, std::string_view value) {
  return " " + std::string(name) + "=\"" + xml_text(value) + "\"";
}

std::string property(std::string_view name, std::string_view value) {
  return "      <property" + attribute("name", name) + attribute("value", value) + "/>\n";
}

// The settings lines of the summary as one line.
std::string options_text(const SoakReport& report) {
  // Lines are taken one by one, stripped of their indentation and joined with "; ". After a line
  // that ends in a colon a single space is used instead, so a heading runs into its first item:
  // the lines "a:", "  b" and "  c" become "a: b; c".
  std::string text = settings_text(report);
  std::string joined;
  std::size_t start = 0;
  while (start < text.size()) {
    // For a last line without a line end this is npos; the length given to substr is then clipped
    // to the rest of the text, and the update below ends the loop.
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    // Stripping comes before the prefix test, so an indented CLI line is recognised too. For a
    // line of spaces only, find_first_not_of gives npos and the whole line is erased.
    line.erase(0, line.find_first_not_of(' '));
    // The CLI has properties of its own.
    if (!line.starts_with("CLI under test:")) {
      joined += (joined.empty() ? "" : joined.ends_with(':') ? " " : "; ") + line;
    }
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return joined;
}

// The CLI is named for both kinds of report, but what follows depends on whether the report was
// merged: one soak has a single executable, seed and job count, while a merged one has only its
// sources to name.
std::string properties(const SoakReport& report) {
  std::string text = "    <properties>\n";
  text +=
      property("cli", report.config.cli ? report.config.cli->path.string()
                                        : std::string("the one built into the race executable"));
  if (report.config.cli) {
    text += property("cli_sha256", report.config.cli->sha256);
  }
  if (report.sources.empty()) {
    text += property("exe", report.config.exe.string());
    // The digest is optional in a report; its property is left out rather than written empty.
    if (!report.config.exe_sha256.empty()) {
      text += property("exe_sha256", report.config.exe_sha256);
    }
    text += property("seed", std::to_string(report.config.seed));
    text += property("jobs", std::to_string(report.config.jobs));
    if (report.settled_jobs) {
      text += property("jobs_settled", std::to_string(*report.settled_jobs));
    }
  } else {
    // The property name repeats, one element per source, so a reader has to collect them all
    // rather than look up one value.
    for (const SoakSource& source : report.sources) {
      text += property("merged_from", source.name);
    }
  }
  text += property("options", options_text(report));
  return text + "    </properties>\n";
}

// The counts of every kind, the rate and its interval, and the saved output of `kind`.
std::string failure_body(const SoakReport& report, const Tally& tally, Outcome kind) {
  // The body is returned unescaped, and the caller passes it through xml_text once. Escaping here
  // as well would show entities such as &amp;amp; in place of the characters.
  std::string text;
  for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
    // by_kind is read with the index of kFailureKinds, so the two must keep the same order, or
    // counts would appear under the wrong label.
    text += std::string(outcome_label(kFailureKinds[i])) + ": " + std::to_string(tally.by_kind[i]) +
            "\n";
  }
  text += "failure rate: " + percent_text(tally.rate) + " (" + std::to_string(tally.failed) +
          " of " + std::to_string(tally.runs) + "), 95 % Wilson interval " +
          percent_text(tally.interval.lower) + " to " + percent_text(tally.interval.upper) + "\n";
  for (const SavedOutput& saved : report.saved) {
    if (saved.kind == kind) {
      text += "output of run " + std::to_string(saved.run) + ": " + saved.file.string() + "\n";
    }
  }
  return text;
}

// The strategy of the run numbered `run`, if it had one.
std::optional<Strategy> strategy_of(const SoakReport& report, std::size_t run) {
  // A plain search through the records that stops at the first match. An empty result means either
  // that no record has this number or that the run had no strategy.
  for (const FinishedRun& record : report.records) {
    if (record.number == run) {
      return record.strategy;
    }
  }
  return std::nullopt;
}

// The counts of every kind, the rate and its interval, and the saved outputs of `strategy`'s
// runs.
std::string strategy_failure_body(const SoakReport& report, const Tally& tally, Strategy strategy) {
  std::string text;
  for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
    text += std::string(outcome_label(kFailureKinds[i])) + ": " + std::to_string(tally.by_kind[i]) +
            "\n";
  }
  text += "failure rate: " + percent_text(tally.rate) + " (" + std::to_string(tally.failed) +
          " of " + std::to_string(tally.runs) + "), 95 % Wilson interval " +
          percent_text(tally.interval.lower) + " to " + percent_text(tally.interval.upper) + "\n";
  for (const SavedOutput& saved : report.saved) {
    // An empty optional never equals a strategy, so the output of a run without one is not listed
    // under any of them. Each saved output costs a search through the records.
    if (strategy_of(report, saved.run) == strategy) {
      text += "output of run " + std::to_string(saved.run) + " (" +
              std::string(outcome_label(saved.kind)) + "): " + saved.file.string() + "\n";
    }
  }
  return text;
}

// A testcase per strategy of the portfolio that had a share or runs; a strategy's case fails
// when the soak failed and runs of it did.
std::string strategy_cases(const SoakReport& report, const Figures& figures, bool failed,
                           const std::string& time, std::size_t& tests, std::size_t& failures) {
  // Needs a report with a portfolio, since it is dereferenced without a check. The two counters
  // are added to, not reset, so the caller must set them to a starting value.
  std::string cases;
  for (const Strategy strategy : kStrategies) {
    const Tally& tally = figures.of(strategy);
    // A strategy with no share is still listed when runs of it were recorded; otherwise those runs
    // would be missing from the testcases.
    if (report.config.portfolio->share(strategy) == 0 && tally.runs == 0) {
      continue;
    }
    ++tests;
    cases += "    <testcase" + attribute("classname", "race_soak") +
             attribute("name", strategy_label(strategy)) + attribute("time", time);
    // With 3 failed runs of 40 in a soak whose exit status is 0, the case closes here as a passing
    // one, and the counts are not shown in it.
    if (!failed || tally.failed == 0) {
      cases += "/>\n";
      continue;
    }
    ++failures;
    const std::string message = std::string(strategy_label(strategy)) + ": " +
                                std::to_string(tally.failed) + " of " + std::to_string(tally.runs) +
                                " runs failed";
    cases += ">\n      <failure" + attribute("type", strategy_key(strategy)) +
             attribute("message", message) + ">" +
             xml_text(strategy_failure_body(report, tally, strategy)) +
             "</failure>\n    </testcase>\n";
  }
  return cases;
}

}  // namespace

std::string junit_document(const SoakReport& report, const Figures& figures) {
  const Tally& tally = figures.all;
  // Any status other than 0 counts as failed; the cases do not tell the statuses apart.
  const bool failed = exit_status(report, figures) != 0;
  // Runs are not timed per case here: the duration of the whole soak is repeated on every
  // testcase, so adding the cases' times up would count it several times.
  const std::string time = seconds_attribute(report.elapsed_seconds);
  std::string cases;
  std::size_t failures = 0;
  std::size_t tests = 0;
  if (report.config.portfolio) {
    cases = strategy_cases(report, figures, failed, time, tests, failures);
  }
  // The loop condition also tests the portfolio, so this loop and the strategy cases exclude each
  // other. Both would otherwise report the same failed runs twice.
  for (std::size_t i = 0; i < kFailureKinds.size() && !report.config.portfolio; ++i) {
    ++tests;
    const Outcome kind = kFailureKinds[i];
    // The number of runs that ended in this kind, while the message below sets it against all
    // runs: a count of 2 in 120 runs reads "in 2 of 120 runs".
    const std::size_t count = tally.by_kind[i];
    cases += "    <testcase" + attribute("classname", "race_soak") +
             attribute("name", outcome_label(kind)) + attribute("time", time);
    if (!failed || count == 0) {
      cases += "/>\n";
      continue;
    }
    ++failures;
    const std::string message = std::string(outcome_label(kind)) + " in " + std::to_string(count) +
                                " of " + std::to_string(tally.runs) + " runs";
    cases += ">\n      <failure" + attribute("type", outcome_key(kind)) +
             attribute("message", message) + ">" + xml_text(failure_body(report, tally, kind)) +
             "</failure>\n    </testcase>\n";
  }
  std::size_t errors = 0;
  // An interruption is an error and not a failure: it says the soak did not finish, whatever its
  // runs showed. Its testcase comes on top of the others.
  if (report.stop_signal) {
    ++errors;
    cases += "    <testcase" + attribute("classname", "race_soak") +
             attribute("name", "the soak ran to its end") + attribute("time", time) +
             ">\n      <error" + attribute("type", "interrupted") +
             attribute("message", "interrupted by signal " + std::to_string(*report.stop_signal) +
                                      "; " + std::to_string(report.cancelled) +
                                      " runs under way were stopped and not counted") +
             "/>\n    </testcase>\n";
  }
  // The interruption's case was not counted when it was added, so it joins the total here. Two
  // strategy cases and an interruption give tests="3" and errors="1".
  tests += errors;
  // Has to come after the last change to the counters. The same text serves both the outer and the
  // inner element, as there is just one suite.
  const std::string counts = attribute("tests", std::to_string(tests)) +
                             attribute("failures", std::to_string(failures)) +
                             attribute("errors", std::to_string(errors));
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites" +
         attribute("name", "race_soak") + counts + attribute("time", time) + ">\n  <testsuite" +
         attribute("name", "race_soak") + counts + attribute("skipped", "0") +
         attribute("time", time) + ">\n" + properties(report) + cases + "    <system-out>" +
         xml_text(summary_text(report)) + "</system-out>\n  </testsuite>\n</testsuites>\n";
}

}  // namespace soak
