/*
 * Drives a JsonReport through scripted runs and listings on a RecordingTerminal and compares the
 * recorded text with the expected stream byte by byte. Key order, spacing and number format are
 * therefore part of what is fixed here. The run and listing tests also parse each line with an
 * independent JSON parser, so a mistake made in both code and expectation can still show. The
 * remaining tests cover the formatting of seconds and the behaviour when a write fails.
 */
#include "harness/report/json_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "harness/testing/report_test_support.h"

namespace harness {
namespace {

using testing::begin;
using testing::named;
using testing::ran;
using testing::RecordingTerminal;
using testing::result;
using testing::RunScript;
using testing::slow;

// The line feeds are dropped, and one at the very end adds no empty element: "a\nb\n" gives two
// lines. For text that ends in a line feed the size is thus the number of line feeds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Every line must parse on its own, and the stream must end with a line feed.
void expect_valid_json_lines(const std::string& text) {
  // Must be fatal, since back() on an empty string is undefined. It leaves only this helper, and
  // the calling test goes on.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  for (const std::string& line : lines_of(text)) {
    SCOPED_TRACE(line);
    // accept reports a syntax error as false instead of throwing, so the remaining lines are still
    // checked. A blank line fails too, as it holds no value.
    EXPECT_TRUE(nlohmann::json::accept(line));
  }
}

TEST(JsonReport, WritesScriptedRunsLineByLine) {
  TestDescription with_reason = named("with_reason");
  with_reason.ignore = true;
  with_reason.ignore_message = "needs \"network\"";
  // The name itself is we"ird\name. In the raw strings below it appears with both special
  // characters escaped, exactly as in the stream.
  const TestDescription odd = named("we\"ird\\name");
  struct Case {
    const char* name;
    // The initialisers below give, in order, the test count, the shuffle seed, the filtered-out
    // count, show_output, the suite time and the events to play.
    RunScript script;
    std::string expected;
    bool expected_ok;
  };
  // The failing run sets two kinds of time side by side: Duration{0, 0} prints "exec_time": 0,
  // while std::nullopt leaves the key out. Its three failures are a plain one, one with a message
  // and one over the time limit. In the UTF-8 case the bytes FF and C3 become one U+FFFD each, the
  // bracket after them stays, and the cut-off pair E2 82 becomes a single U+FFFD. That expectation
  // is an ordinary literal because a raw string would not process the \x escapes.
  const Case cases[] = {
      {"passing run",
       {1, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(named("stream_and_hook_check_deliver_exactly_once"), TestResult::passed(), std::nullopt,
            "ignored unless shown")},
       R"({ "type": "suite", "event": "started", "test_count": 1 }
{ "type": "test", "event": "started", "name": "stream_and_hook_check_deliver_exactly_once" }
{ "type": "test", "name": "stream_and_hook_check_deliver_exactly_once", "event": "ok" }
{ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 0, "exec_time": 1.5 }
)",
       true},
      {"failing run with times, messages, reasons, shown output and a slow test",
       {5,
        77,
        2,
        true,
        Duration{2, 0},
        {begin(odd), slow(odd),
         result(odd, TestResult::failed(), Duration::from_nanos(250'000), "a\tb\n"),
         begin(named("fwm")),
         result(named("fwm"), TestResult::failed_with_message("did not \"panic\""), Duration{0, 0}),
         begin(named("late")),
         result(named("late"), TestResult::time_limit_exceeded(), Duration{3, 0}, "slow\n"),
         begin(with_reason), result(with_reason, TestResult::ignored()), begin(named("shown")),
         result(named("shown"), TestResult::passed(), std::nullopt, "hi\x01\x7f/")}},
       R"({ "type": "suite", "event": "started", "test_count": 5, "shuffle_seed": 77 }
{ "type": "test", "event": "started", "name": "we\"ird\\name" }
{ "type": "test", "event": "timeout", "name": "we\"ird\\name" }
{ "type": "test", "name": "we\"ird\\name", "event": "failed", "exec_time": 0.00025, "stdout": "a\tb\n" }
{ "type": "test", "event": "started", "name": "fwm" }
{ "type": "test", "name": "fwm", "event": "failed", "exec_time": 0, "message": "did not \"panic\"" }
{ "type": "test", "event": "started", "name": "late" }
{ "type": "test", "name": "late", "event": "failed", "exec_time": 3, "stdout": "slow\n", "reason": "time limit exceeded" }
{ "type": "test", "event": "started", "name": "with_reason" }
{ "type": "test", "name": "with_reason", "event": "ignored", "message": "needs \"network\"" }
{ "type": "test", "event": "started", "name": "shown" }
{ "type": "test", "name": "shown", "event": "ok", "stdout": "hi\u0001\u007f/" }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 3, "ignored": 1, "measured": 0, "filtered_out": 2, "exec_time": 2 }
)",
       false},
      {"captured output that is not UTF-8, an ignored test without message",
       {2,
        std::nullopt,
        0,
        false,
        Duration::from_millis(10),
        {begin(named("bytes")),
         result(named("bytes"), TestResult::failed(), std::nullopt, "x\xff\xc3(\xe2\x82"),
         begin(named("skip")), result(named("skip"), TestResult::ignored())}},
       "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 2 }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"bytes\" }\n"
       "{ \"type\": \"test\", \"name\": \"bytes\", \"event\": \"failed\", \"stdout\": "
       "\"x\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\" }\n"
       "{ \"type\": \"test\", \"event\": \"started\", \"name\": \"skip\" }\n"
       "{ \"type\": \"test\", \"name\": \"skip\", \"event\": \"ignored\" }\n"
       "{ \"type\": \"suite\", \"event\": \"failed\", \"passed\": 0, \"failed\": 1, "
       "\"ignored\": 1, \"measured\": 0, \"filtered_out\": 0, \"exec_time\": 0.01 }\n",
       false},
      {"no test",
       {0, std::nullopt, 1, false, Duration{0, 0}, {}},
       R"({ "type": "suite", "event": "started", "test_count": 0 }
{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 1, "exec_time": 0 }
)",
       true},
      {"benchmarks",
       {2,
        std::nullopt,
        0,
        false,
        Duration::from_millis(1500),
        {result(named("b1"), TestResult::benchmarked({300, 95, 105.5, 100.25, 0})),
         result(named("b2"), TestResult::benchmarked({3, 1, 1, 1, 64}))}},
       R"({ "type": "suite", "event": "started", "test_count": 2 }
{ "type": "bench", "name": "b1", "median": 100.25, "deviation": 10.5 }
{ "type": "bench", "name": "b2", "median": 1, "deviation": 0, "mib_per_second": 64 }
{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, "measured": 2, "filtered_out": 0, "exec_time": 1.5 }
)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal and report for each case keep the recorded text and write counts of one
    // script out of the next.
    RecordingTerminal terminal;
    JsonReport report(terminal);
    const Result<bool> outcome = testing::run_script(report, c.script);
    // Has to stop the test on an error, because the next line dereferences the outcome.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.expected_ok);
    EXPECT_EQ(terminal.text, c.expected);
    expect_valid_json_lines(terminal.text);
    // One write per line, each followed by a flush.
    EXPECT_EQ(terminal.writes.size(), lines_of(terminal.text).size());
    EXPECT_EQ(terminal.writes_without_flush, 0u);
  }
}

TEST(JsonReport, ListsTestsWithTheirSourceSpans) {
  TestDescription race = named("stream_and_hook_check_deliver_exactly_once");
  // The backslash in the path must be doubled in the output, like any other in a JSON string.
  race.source_file = "tests\\stream_hook_race.cpp";
  race.start_line = 12;
  race.start_column = 4;
  race.end_line = 12;
  race.end_column = 46;
  TestDescription skipped = named("skip\"me");
  skipped.ignore = true;
  skipped.ignore_message = "slow";
  const std::vector<TestDescription> tests = {race, skipped};
  // With the two tests above this makes a total of 3. Only the skipped one counts as ignored. A
  // listed benchmark has the type "benchmark", whereas its result line in a run says "bench".
  const std::vector<TestDescription> benchmarks = {named("b")};
  RecordingTerminal terminal;
  JsonReport report(terminal);
  ASSERT_FALSE(testing::list_script(report, tests, benchmarks));
  EXPECT_EQ(terminal.text,
            R"({ "type": "suite", "event": "discovery" }
{ "type": "test", "event": "discovered", "name": "stream_and_hook_check_deliver_exactly_once", "ignore": false, "ignore_message": "", "source_path": "tests\\stream_hook_race.cpp", "start_line": 12, "start_col": 4, "end_line": 12, "end_col": 46 }
{ "type": "test", "event": "discovered", "name": "skip\"me", "ignore": true, "ignore_message": "slow", "source_path": "", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 }
{ "type": "benchmark", "event": "discovered", "name": "b", "ignore": false, "ignore_message": "", "source_path": "", "start_line": 0, "start_col": 0, "end_line": 0, "end_col": 0 }
{ "type": "suite", "event": "completed", "tests": 2, "benchmarks": 1, "total": 3, "ignored": 1 }
)");
  expect_valid_json_lines(terminal.text);

  // A listing with nothing in it still writes its opening and closing lines, with all counts at
  // zero.
  RecordingTerminal empty_terminal;
  JsonReport empty_report(empty_terminal);
  ASSERT_FALSE(testing::list_script(empty_report, {}));
  EXPECT_EQ(empty_terminal.text,
            "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
            "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 0, \"benchmarks\": 0, "
            "\"total\": 0, \"ignored\": 0 }\n");
}

TEST(JsonReport, WritesSecondsAsTheShortestPlainDecimal) {
  struct Case {
    Duration time;
    const char* expected;
  };
  // The ends of the range are where an exponent would be tempting: one nanosecond and 10^17
  // seconds must both be written out in digits. 0.1 has no exact double, so it shows that the
  // shortest text is chosen rather than the exact binary value.
  const Case cases[] = {
      {Duration{}, "0"},
      {Duration{2, 0}, "2"},
      {Duration::from_millis(1500), "1.5"},
      {Duration::from_nanos(250'000), "0.00025"},
      {Duration::from_nanos(1), "0.000000001"},
      {Duration{0, 100'000'000}, "0.1"},
      {Duration{123'456'789, 0}, "123456789"},
      {Duration{100'000'000'000'000'000, 0}, "100000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string text = json_seconds(c.time);
    EXPECT_EQ(text, c.expected);
    // Exact equality is meant here: the text has to read back as the very same double, not a close
    // one.
    EXPECT_EQ(std::stod(text), c.time.as_secs_f64());
  }
}

TEST(JsonReport, StopsAtTheFirstFailedWrite) {
  // Passes through the started, timeout and result lines as well as the suite lines, with a seed
  // and captured output, so that several kinds of line are there to fail on.
  const RunScript script{2,
                         5,
                         0,
                         false,
                         Duration::from_millis(1500),
                         {begin(named("a")), slow(named("a")),
                          result(named("a"), TestResult::failed(), std::nullopt, "x"),
                          begin(named("b")), result(named("b"), TestResult::passed())}};
  // The helper receives a factory rather than a report, so the report can be built on a terminal
  // that the helper supplies.
  testing::expect_each_failure_stops(
      [](RecordingTerminal& t) { return std::make_unique<JsonReport>(t); },
      [&](ReportFormatter& report) {
        return testing::error_of(testing::run_script(report, script));
      });
  // Listings use callbacks of their own, so the run above says nothing about them. One test gives
  // three lines: discovery, discovered and completed.
  testing::expect_each_failure_stops(
      [](RecordingTerminal& t) { return std::make_unique<JsonReport>(t); },
      [](ReportFormatter& report) {
        const std::vector<TestDescription> tests = {named("a")};
        return testing::list_script(report, tests);
      });
}

}  // namespace
}  // namespace harness
