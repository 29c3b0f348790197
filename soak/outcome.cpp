/*
 * Turns the end of one race run into a verdict by checking three sources against each other: the
 * JSON events on standard output, the failure report in the test's captured output, and the exit
 * status. classify_run finds the single test result and compares it with the exit status. A failed
 * result goes on to judge_failure_report, which picks the kind of failure by the source position
 * in the report. Absent or contradictory evidence ends in broke().
 */
#include "soak/outcome.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <regex>
#include <vector>

#include "race/locations.h"

namespace soak {
namespace {

namespace at = race::locations;

// The checks of the race test that fail when the CLI misbehaves at one of its steps: it cannot be
// started or fed, exits non-zero, or publishes no usable info.json.
constexpr std::array kCliSteps = {
    at::kSpawnCli,      at::kSpawnHookCheck, at::kHookCheckStdin,    at::kWriteHookInput,
    at::kWaitHookCheck, at::kSpawnSend,      at::kSendStdin,         at::kWriteToken,
    at::kWaitSend,      at::kSendExitCode,   at::kStreamStdout,      at::kReadInfoJson,
    at::kParseInfoJson, at::kSessionIdField, at::kHookCheckExitCode,
};

// By the enumerators' order.
struct OutcomeNames {
  std::string_view label;
  std::string_view key;
};
// Indexed by the enumerator's value, and outcome_from_key casts an index back to an Outcome, so a
// new enumerator needs its row at the same position.
constexpr std::array<OutcomeNames, 5> kOutcomeNames = {{
    {"passed", "passed"},
    {"delivered twice", "delivered_twice"},
    {"never delivered", "never_delivered"},
    {"a CLI step failed", "cli_step_failed"},
    {"the run broke or timed out", "broke"},
}};

// Counted before the "..." is added, so a clipped detail is 203 chars long.
constexpr std::size_t kDetailLimit = 200;

std::string clipped(std::string_view line) {
  if (line.size() <= kDetailLimit) {
    return std::string(line);
  }
  return std::string(line.substr(0, kDetailLimit)) + "...";
}

// The views point into `text`, which must outlive them. Blank lines are kept but a final newline
// adds none: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    // With no newline left, find returns npos and min makes the rest of the text the last line.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    // After an unterminated last line, end + 1 lies past the text, and remove_prefix must not go
    // beyond the end.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// A failure report: "thread '<name>' (<id>) panicked at <file>:<line>:<column>:" and the message
// on the lines after it.
struct FailureReport {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::string first_message_line;
};

// Digits only, up to the end of the text: a sign, trailing characters or a value that does not fit
// 32 bits gives nullopt.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Returns the first report that fits the whole pattern. A line that fits only partly is passed
// over and the search goes on.
std::optional<FailureReport> find_failure_report(std::string_view text) {
  const std::vector<std::string_view> lines = lines_of(text);
  constexpr std::string_view kPanicked = ") panicked at ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t found = lines[i].find(kPanicked);
    if (!lines[i].starts_with("thread '") || found == std::string_view::npos ||
        !lines[i].ends_with(':')) {
      continue;
    }
    // <file>:<line>:<column>: with a file name that may itself hold colons.
    std::string_view place = lines[i].substr(found + kPanicked.size());
    place.remove_suffix(1);
    const std::size_t column_colon = place.rfind(':');
    if (column_colon == std::string_view::npos) {
      continue;
    }
    const std::size_t line_colon = place.rfind(':', column_colon - 1);
    // With column_colon at 0, the start position of the search above wraps round to npos, so that
    // case is refused here before line_colon is used.
    if (line_colon == std::string_view::npos || column_colon == 0) {
      continue;
    }
    const auto line = number(place.substr(line_colon + 1, column_colon - line_colon - 1));
    const auto column = number(place.substr(column_colon + 1));
    if (!line || !column) {
      continue;
    }
    return FailureReport{std::string(place.substr(0, line_colon)), *line, *column,
                         i + 1 < lines.size() ? std::string(lines[i + 1]) : std::string()};
  }
  return std::nullopt;
}

// All three parts must match, so a check that moves by even one line is no longer recognised until
// its known place is updated.
bool is_at(const FailureReport& report, harness::SourceLocation place) {
  return report.file == place.file && report.line == place.line && report.column == place.column;
}

// The line that best says why a process failed: the message of its failure report, else its
// first non-empty line.
std::string reason_in(std::string_view text) {
  // A report with an empty message line gives an empty reason; the other lines are not tried.
  if (const std::optional<FailureReport> report = find_failure_report(text)) {
    return report->first_message_line;
  }
  for (const std::string_view line : lines_of(text)) {
    if (!line.empty()) {
      return std::string(line);
    }
  }
  return "";
}

Verdict broke(std::string_view detail, std::string captured = "") {
  return {Outcome::Broke, clipped(detail), std::move(captured)};
}

Verdict judge_failure_report(std::string captured) {
  const std::optional<FailureReport> report = find_failure_report(captured);
  if (!report) {
    return broke("the test failed without a failure report", std::move(captured));
  }
  // The position shows that the exactly-once check failed, and the counts in its message show
  // which way. A message without counts falls through to the checks below.
  if (is_at(*report, at::kExactlyOnce)) {
    static const std::regex counts("stream_count=(\\d+) hook_count=(\\d+)");
    std::smatch match;
    // `match` keeps iterators into this string, so it must stay alive until match[0] has been
    // copied.
    const std::string& message = report->first_message_line;
    if (std::regex_search(message, match, counts)) {
      // 0 and 0 means that neither side saw the token; other counts, such as 1 and 1 or 2 and 0,
      // are judged as delivered twice.
      const bool none = match[1] == "0" && match[2] == "0";
      return {none ? Outcome::NeverDelivered : Outcome::DeliveredTwice, match[0].str(),
              std::move(captured)};
    }
  }
  const bool cli_step = std::any_of(kCliSteps.begin(), kCliSteps.end(),
                                    [&](auto place) { return is_at(*report, place); });
  // The place follows the message, so clipping an overlong message cuts the place off.
  const std::string detail = report->first_message_line + " (at " + report->file + ":" +
                             std::to_string(report->line) + ":" + std::to_string(report->column) +
                             ")";
  if (cli_step) {
    return {Outcome::CliStepFailed, clipped(detail), std::move(captured)};
  }
  return broke(detail, std::move(captured));
}

}  // namespace

std::string_view outcome_label(Outcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)].label;
}

std::string_view outcome_key(Outcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)].key;
}

std::optional<Outcome> outcome_from_key(std::string_view key) {
  for (std::size_t i = 0; i < kOutcomeNames.size(); ++i) {
    if (kOutcomeNames[i].key == key) {
      return static_cast<Outcome>(i);
    }
  }
  return std::nullopt;
}

Verdict classify_run(const RunEnd& end) {
  if (!end.exit_code) {
    return broke("ended without an exit status (killed by a signal)");
  }
  const std::string code = std::to_string(*end.exit_code);
  std::optional<nlohmann::json> result;
  for (const std::string_view line : lines_of(end.out)) {
    if (line.empty()) {
      continue;
    }
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    // Valid JSON that is not an object, such as a bare number, is refused as well.
    nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) {
      return broke("a line of its output is not JSON: " + std::string(line));
    }
    // "started" and "timeout" are reported while the test is still going, so they do not count as
    // its result.
    const bool test_result = event.value("type", "") == "test" && event.contains("name") &&
                             event.value("event", "") != "started" &&
                             event.value("event", "") != "timeout";
    if (test_result) {
      if (result) {
        return broke("more than one test result");
      }
      result = std::move(event);
    }
  }
  if (!result) {
    std::string detail = "no test result, exit status " + code;
    // Without a result the error output is the best evidence left; the colon is added only when it
    // yields a reason.
    if (const std::string reason = reason_in(end.err); !reason.empty()) {
      detail += ": " + reason;
    }
    return broke(detail);
  }
  const std::string event = result->value("event", "");
  if (event == "ok") {
    if (*end.exit_code == 0) {
      return {Outcome::Passed, "", ""};
    }
    return broke("the test passed but the exit status is " + code);
  }
  // Stays empty when the event has no "stdout" string; a failed test then ends as broken for want
  // of a report.
  std::string captured;
  if (const auto stdout_member = result->find("stdout");
      stdout_member != result->end() && stdout_member->is_string()) {
    captured = stdout_member->get<std::string>();
  }
  if (event != "failed") {
    return broke("the test's result is \"" + event + "\"", std::move(captured));
  }
  // A failed result is believed only with exit status 101; with 0, for example, the run is broken
  // even if its report is complete.
  if (*end.exit_code != 101) {
    return broke("the test failed but the exit status is " + code, std::move(captured));
  }
  return judge_failure_report(std::move(captured));
}

}  // namespace soak
