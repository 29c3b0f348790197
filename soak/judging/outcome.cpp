#include "soak/judging/outcome.h"

#include <algorithm>
#include <charconv>
#include <istream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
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
constexpr std::array<OutcomeNames, 5> kOutcomeNames = {{
    {"passed", "passed"},
    {"delivered twice", "delivered_twice"},
    {"never delivered", "never_delivered"},
    {"a CLI step failed", "cli_step_failed"},
    {"the run broke or timed out", "broke"},
}};

constexpr std::size_t kDetailLimit = 200;

std::string clipped(std::string_view line) {
  if (line.size() <= kDetailLimit) {
    return std::string(line);
  }
  return std::string(line.substr(0, kDetailLimit)) + "...";
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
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

std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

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

bool is_at(const FailureReport& report, harness::SourceLocation place) {
  return report.file == place.file && report.line == place.line && report.column == place.column;
}

// The line that best says why a process failed: the message of its failure report, else its
// first non-empty line.
std::string reason_in(std::string_view text) {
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

Verdict judge_failure_report(const std::optional<FailureReport>& report, std::string captured) {
  if (!report) {
    return broke("the test failed without a failure report", std::move(captured));
  }
  if (is_at(*report, at::kExactlyOnce)) {
    static const std::regex counts("stream_count=(\\d+) hook_count=(\\d+)");
    std::smatch match;
    const std::string& message = report->first_message_line;
    if (std::regex_search(message, match, counts)) {
      const bool none = match[1] == "0" && match[2] == "0";
      return {none ? Outcome::NeverDelivered : Outcome::DeliveredTwice, match[0].str(),
              std::move(captured)};
    }
  }
  const bool cli_step = std::any_of(kCliSteps.begin(), kCliSteps.end(),
                                    [&](auto place) { return is_at(*report, place); });
  const std::string detail = report->first_message_line + " (at " + report->file + ":" +
                             std::to_string(report->line) + ":" + std::to_string(report->column) +
                             ")";
  if (cli_step) {
    return {Outcome::CliStepFailed, clipped(detail), std::move(captured)};
  }
  return broke(detail, std::move(captured));
}

// A line of output longer than this is not held whole: the captured output of a failing race can
// carry whatever a chatty CLI printed.
constexpr std::size_t kLineBound = std::size_t{1} << 20;
// Of such a line's captured output, the saved failure file keeps this much.
constexpr std::size_t kCapturedBound = std::size_t{1} << 20;

// The race test's result: what became of it, and its captured output with the failure report
// found in it.
struct ResultEvent {
  std::string event;
  std::string captured;
  std::optional<FailureReport> report;
};

// The result `event` carries, or nullopt for an event that is not the test's result.
std::optional<ResultEvent> result_event(const nlohmann::json& event) {
  const auto text = [&](const char* name) {
    const auto member = event.find(name);
    return member != event.end() && member->is_string() ? member->get<std::string>()
                                                        : std::string();
  };
  const std::string kind = text("event");
  if (text("type") != "test" || !event.contains("name") || kind == "started" || kind == "timeout") {
    return std::nullopt;
  }
  ResultEvent result{kind, text("stdout"), std::nullopt};
  result.report = find_failure_report(result.captured);
  return result;
}

enum class LineEnd { Whole, Cut, None };

// The next line of `in` without its line feed, or its first kLineBound bytes when it is longer
// (Cut, with the rest still to read); None at the end.
LineEnd read_bounded_line(std::istream& in, std::string& line) {
  line.clear();
  for (int c = in.rdbuf()->sbumpc(); c != std::char_traits<char>::eof(); c = in.rdbuf()->sbumpc()) {
    if (c == '\n') {
      return LineEnd::Whole;
    }
    line += static_cast<char>(c);
    if (line.size() >= kLineBound) {
      return LineEnd::Cut;
    }
  }
  return line.empty() ? LineEnd::None : LineEnd::Whole;
}

// The bytes of one line: what was read of it already, then the stream up to its line feed.
class LineSource {
 public:
  LineSource(std::string_view head, std::istream& rest) : head_(head), rest_(rest) {}

  // The next byte, or -1 at the end of the line.
  int next() {
    if (at_ < head_.size()) {
      return static_cast<unsigned char>(head_[at_++]);
    }
    const int c = ended_ ? std::char_traits<char>::eof() : rest_.rdbuf()->sbumpc();
    if (c == std::char_traits<char>::eof() || c == '\n') {
      ended_ = true;
      return -1;
    }
    return c;
  }

  // Skips blanks; the first byte after them.
  int next_token() {
    int c = next();
    while (c == ' ' || c == '\t' || c == '\r') {
      c = next();
    }
    return c;
  }

  // Reads the rest of the line, so that the next starts where it should.
  void finish() {
    while (next() >= 0) {
    }
  }

 private:
  std::string_view head_;
  std::size_t at_ = 0;
  std::istream& rest_;
  bool ended_ = false;
};

// Appends the code point `code` as UTF-8.
void append_utf8(std::string& text, std::uint32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xc0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xe0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    text += static_cast<char>(0xf0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    text += static_cast<char>(0x80 | (code & 0x3f));
  }
}

std::optional<std::uint32_t> hex4(LineSource& source) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = source.next();
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// Decodes a JSON string whose opening quote was read, giving its text piece by piece to `take`.
// False when it is malformed.
template <class Take>
bool stream_string(LineSource& source, Take&& take) {
  std::string piece;
  for (int c = source.next();; c = source.next()) {
    if (c < 0) {
      return false;
    }
    if (c == '"') {
      take(piece);
      return true;
    }
    if (c != '\\') {
      piece += static_cast<char>(c);
    } else {
      const int escaped = source.next();
      switch (escaped) {
        case '"':
        case '\\':
        case '/':
          piece += static_cast<char>(escaped);
          break;
        case 'b':
          piece += '\b';
          break;
        case 'f':
          piece += '\f';
          break;
        case 'n':
          piece += '\n';
          break;
        case 'r':
          piece += '\r';
          break;
        case 't':
          piece += '\t';
          break;
        case 'u': {
          std::optional<std::uint32_t> code = hex4(source);
          if (!code) {
            return false;
          }
          if (*code >= 0xd800 && *code < 0xdc00) {
            // A surrogate pair; a lone half becomes U+FFFD.
            if (source.next() != '\\' || source.next() != 'u') {
              return false;
            }
            const std::optional<std::uint32_t> low = hex4(source);
            if (!low) {
              return false;
            }
            code = *low >= 0xdc00 && *low < 0xe000
                       ? 0x10000 + ((*code - 0xd800) << 10) + (*low - 0xdc00)
                       : 0xfffd;
          } else if (*code >= 0xdc00 && *code < 0xe000) {
            code = 0xfffd;
          }
          append_utf8(piece, *code);
          break;
        }
        default:
          return false;
      }
    }
    if (piece.size() >= 4096) {
      take(piece);
      piece.clear();
    }
  }
}

// Finds the failure report in captured output given piece by piece, keeping the first
// kCapturedBound bytes of it and never more than a line beyond that.
class CapturedScan {
 public:
  void take(std::string_view piece) {
    const std::size_t room = kCapturedBound - std::min(kCapturedBound, kept_.size());
    kept_.append(piece.substr(0, room));
    dropped_ += piece.size() - std::min(room, piece.size());
    for (const char c : piece) {
      if (c != '\n') {
        if (line_.size() < kLineBound) {
          line_ += c;
        }
        continue;
      }
      end_line();
    }
  }

  ResultEvent finish(std::string event) {
    end_line();
    if (dropped_ != 0) {
      kept_ += "\n... (" + std::to_string(dropped_) +
               " more bytes of captured output, in the race's standard output below)\n";
    }
    return {std::move(event), std::move(kept_), std::move(report_)};
  }

 private:
  void end_line() {
    if (want_message_) {
      report_->first_message_line =
          line_.ends_with('\r') ? line_.substr(0, line_.size() - 1) : line_;
      want_message_ = false;
    } else if (!report_) {
      if (std::optional<FailureReport> found = find_failure_report(line_)) {
        report_ = std::move(found);
        want_message_ = true;
      }
    }
    line_.clear();
  }

  std::string kept_;
  std::size_t dropped_ = 0;
  std::string line_;
  std::optional<FailureReport> report_;
  bool want_message_ = false;
};

// Reads one JSON object of strings, numbers and literals from `head` and the rest of its line in
// `rest`, holding little of it: its "type", "name" and "event" (if short) and what
// CapturedScan keeps of "stdout". Nullopt when it is no such object; nullopt inside when it is
// not the test's result.
std::optional<std::optional<ResultEvent>> stream_flat_event(std::string_view head,
                                                            std::istream& rest) {
  LineSource source(head, rest);
  std::string type;
  std::string event;
  bool named = false;
  CapturedScan captured;
  bool ok = source.next_token() == '{';
  for (bool first = true; ok; first = false) {
    int c = source.next_token();
    if (c == '}' && first) {
      break;
    }
    std::string key;
    ok = c == '"' && stream_string(source, [&](std::string_view piece) {
           key.append(piece.substr(0, 64 - std::min<std::size_t>(64, key.size())));
         });
    ok = ok && source.next_token() == ':';
    if (!ok) {
      break;
    }
    c = source.next_token();
    if (c == '"') {
      std::string value;
      ok = stream_string(source, [&](std::string_view piece) {
        if (key == "stdout") {
          captured.take(piece);
        } else if (value.size() < 4096) {
          value.append(piece);
        }
      });
      if (key == "type") {
        type = value;
      } else if (key == "event") {
        event = value;
      }
    } else {
      // A number or a literal; an object or an array inside is more than a result line holds.
      while (c >= 0 && c != ',' && c != '}' && c != ' ' && c != '{' && c != '[') {
        c = source.next();
      }
      ok = c != '{' && c != '[' && c >= 0;
      if (ok && c == '}') {
        named = named || key == "name";
        break;
      }
      if (ok && c == ',') {
        named = named || key == "name";
        continue;
      }
    }
    named = named || key == "name";
    c = ok ? source.next_token() : -1;
    if (c == '}') {
      break;
    }
    ok = ok && c == ',';
  }
  ok = ok && source.next_token() < 0;
  source.finish();
  if (!ok) {
    return std::nullopt;
  }
  if (type != "test" || !named || event == "started" || event == "timeout") {
    return std::optional<ResultEvent>();
  }
  return std::optional(captured.finish(std::move(event)));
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
  std::istringstream out(end.out);
  return classify_run_output(end.exit_code, out, end.err);
}

Verdict classify_run_output(std::optional<int> exit_code, std::istream& out, std::string_view err) {
  if (!exit_code) {
    return broke("ended without an exit status (killed by a signal)");
  }
  const std::string code = std::to_string(*exit_code);
  std::optional<ResultEvent> result;
  std::string line;
  for (;;) {
    const LineEnd end = read_bounded_line(out, line);
    if (end == LineEnd::None) {
      break;
    }
    if (line.ends_with('\r') && end == LineEnd::Whole) {
      line.pop_back();
    }
    if (line.empty() && end == LineEnd::Whole) {
      continue;
    }
    std::optional<ResultEvent> event;
    if (end == LineEnd::Whole) {
      const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) {
        return broke("a line of its output is not JSON: " + line);
      }
      event = result_event(parsed);
    } else {
      // Too long to hold: a result whose captured output is huge, read as it streams by.
      std::optional<std::optional<ResultEvent>> streamed = stream_flat_event(line, out);
      if (!streamed) {
        return broke("a line of its output is not JSON: " + line);
      }
      event = std::move(*streamed);
    }
    if (event) {
      if (result) {
        return broke("more than one test result");
      }
      result = std::move(event);
    }
  }
  if (!result) {
    std::string detail = "no test result, exit status " + code;
    if (const std::string reason = reason_in(err); !reason.empty()) {
      detail += ": " + reason;
    }
    return broke(detail);
  }
  if (result->event == "ok") {
    if (*exit_code == 0) {
      return {Outcome::Passed, "", ""};
    }
    return broke("the test passed but the exit status is " + code);
  }
  if (result->event != "failed") {
    return broke("the test's result is \"" + result->event + "\"", std::move(result->captured));
  }
  if (*exit_code != 101) {
    return broke("the test failed but the exit status is " + code, std::move(result->captured));
  }
  return judge_failure_report(result->report, std::move(result->captured));
}

}  // namespace soak
