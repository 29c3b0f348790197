/*
 * Tests classify_run by handing it hand-built runs and checking the outcome, the one-line detail
 * and the captured text it returns. Small builders compose the input: report wraps a message the
 * way the harness prints a failure, invariant fills in the delivery counts, and stream embeds that
 * text as the captured output of a JSON event stream. The first test is a table of short runs, the
 * second covers line endings and long details, and the third covers result lines of megabytes.
 */
#include "soak/judging/outcome.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace soak {
namespace {

// The events before any result. Used alone as a run's output, it stands for a run that ended
// before its test reported.
const std::string kBegin =
    "{ \"type\": \"suite\", \"event\": \"started\", \"test_count\": 1 }\n"
    "{ \"type\": \"test\", \"event\": \"started\", \"name\": "
    "\"stream_and_hook_check_deliver_exactly_once\" }\n";

// `event` goes into the test's result line and `run_end` into the closing suite line, so the two
// can differ, as in the ignored case ("ignored", then "ok"). The closing counts stay at 0 passed
// and 1 failed even for a passing run, so the pass case holds only while the verdict does not rest
// on them.
std::string stream(const std::string& event, const std::string& captured,
                   const std::string& run_end) {
  std::string result =
      "{ \"type\": \"test\", \"name\": \"stream_and_hook_check_deliver_exactly_once\", "
      "\"event\": \"" +
      event + "\"";
  // Empty captured output leaves the "stdout" key out altogether, which is how the case without a
  // failure report is made.
  if (!captured.empty()) {
    // dump() adds the quotes and escapes the newlines in the report. Raw newlines would split the
    // result over several lines and break the one-event-per-line form.
    result += ", \"stdout\": " + nlohmann::json(captured).dump();
  }
  return kBegin + result + " }\n{ \"type\": \"suite\", \"event\": \"" + run_end +
         "\", \"passed\": 0, \"failed\": 1, \"ignored\": 0, \"measured\": 0, \"filtered_out\": 0, "
         "\"exec_time\": 0.6 }\n";
}

// The race test's failure report as the harness writes it into the captured output.
std::string report(const std::string& place, const std::string& message) {
  return "\nthread 'stream_and_hook_check_deliver_exactly_once' (4242) panicked at " + place +
         ":\n" + message +
         "\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n";
}

// The sum of the counts picks the outcome: (2, 0) and (1, 1) both give "left: 2" and count as
// delivered twice, while (0, 0) gives "left: 0" and counts as never delivered. Only the two counts
// are expected in the detail, not the rest of the message.
std::string invariant(int stream_count, int hook_count) {
  return report("tests\\stream_hook_race.cpp:261:5",
                "assertion `left == right` failed: exactly-once invariant violated: "
                "stream_count=" +
                    std::to_string(stream_count) + " hook_count=" + std::to_string(hook_count) +
                    " (expected total=1)\nstream stdout: \"\"\nhook stdout: \"\"\n  left: " +
                    std::to_string(stream_count + hook_count) + "\n right: 1");
}

TEST(ClassifyRun, JudgesTheResultLineAndItsFailureReport) {
  // The message spans three lines, but the expected detail has just the first, followed by the
  // place in brackets.
  const std::string send_failed =
      report("tests\\stream_hook_race.cpp:204:5",
             "assertion `left == right` failed: send must exit 0; stderr: boom\n  left: 3\n "
             "right: 0");
  // Same form and exit status as the spawn failure in the table, with another place and message,
  // yet this one has to come out as Broke and not as a failed CLI step.
  const std::string sandbox_failed =
      report("tests\\stream_hook_race.cpp:43:35",
             "a step that had to succeed returned an error: No space left on device");
  struct Case {
    const char* name;
    RunEnd end;
    Outcome outcome;
    std::string detail;
    std::string captured;
  };
  // Each run is exit status, standard output, standard error. The later rows break the agreement
  // between result, report and exit status one way at a time. A broken run still keeps its
  // captured text if the stream had any: "failed but exited 0" expects the whole report back.
  const Case cases[] = {
      {"pass", {0, stream("ok", "", "ok"), ""}, Outcome::Passed, "", ""},
      {"token in the stream twice",
       {101, stream("failed", invariant(2, 0), "failed"), ""},
       Outcome::DeliveredTwice,
       "stream_count=2 hook_count=0",
       invariant(2, 0)},
      {"token from both consumers",
       {101, stream("failed", invariant(1, 1), "failed"), ""},
       Outcome::DeliveredTwice,
       "stream_count=1 hook_count=1",
       invariant(1, 1)},
      {"token nowhere",
       {101, stream("failed", invariant(0, 0), "failed"), ""},
       Outcome::NeverDelivered,
       "stream_count=0 hook_count=0",
       invariant(0, 0)},
      {"send exits 3",
       {101, stream("failed", send_failed, "failed"), ""},
       Outcome::CliStepFailed,
       "assertion `left == right` failed: send must exit 0; stderr: boom (at "
       "tests\\stream_hook_race.cpp:204:5)",
       send_failed},
      {"spawn failed",
       {101,
        stream("failed",
               report("tests\\stream_hook_race.cpp:73:17", "spawn failed: Permission denied"),
               "failed"),
        ""},
       Outcome::CliStepFailed,
       "spawn failed: Permission denied (at tests\\stream_hook_race.cpp:73:17)",
       report("tests\\stream_hook_race.cpp:73:17", "spawn failed: Permission denied")},
      {"sandbox home not made",
       {101, stream("failed", sandbox_failed, "failed"), ""},
       Outcome::Broke,
       "a step that had to succeed returned an error: No space left on device (at "
       "tests\\stream_hook_race.cpp:43:35)",
       sandbox_failed},
      {"fatal before any result",
       {101, kBegin,
        "\nthread 'stream_and_hook_check_deliver_exactly_once' (7) panicked at "
        "race/hook_delay.cpp:31:19:\nRACE_HOOK_DELAY_MS is `x`, should be a whole number of "
        "milliseconds from 0 to 60000.\n"},
       Outcome::Broke,
       "no test result, exit status 101: RACE_HOOK_DELAY_MS is `x`, should be a whole number of "
       "milliseconds from 0 to 60000.",
       ""},
      {"not the race executable",
       {64, "", "fake_vesk: unknown command\n"},
       Outcome::Broke,
       "no test result, exit status 64: fake_vesk: unknown command",
       ""},
      {"a line that is not JSON",
       {0, kBegin + "running 1 test\n", ""},
       Outcome::Broke,
       "a line of its output is not JSON: running 1 test",
       ""},
      {"killed",
       {std::nullopt, kBegin, ""},
       Outcome::Broke,
       "ended without an exit status (killed by a signal)",
       ""},
      {"passed but exited 101",
       {101, stream("ok", "", "ok"), ""},
       Outcome::Broke,
       "the test passed but the exit status is 101",
       ""},
      {"failed but exited 0",
       {0, stream("failed", invariant(2, 0), "failed"), ""},
       Outcome::Broke,
       "the test failed but the exit status is 0",
       invariant(2, 0)},
      {"failed without a report",
       {101, stream("failed", "", "failed"), ""},
       Outcome::Broke,
       "the test failed without a failure report",
       ""},
      {"ignored",
       {0, stream("ignored", "", "ok"), ""},
       Outcome::Broke,
       "the test's result is \"ignored\"",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict verdict = classify_run(c.end);
    // Compared by key so that a mismatch prints a word such as "delivered_twice" instead of a bare
    // enum value.
    EXPECT_EQ(outcome_key(verdict.outcome), outcome_key(c.outcome));
    EXPECT_EQ(verdict.detail, c.detail);
    EXPECT_EQ(verdict.captured, c.captured);
  }
}

TEST(ClassifyRun, ReadsCrlfLinesAndClipsLongDetails) {
  std::string out = stream("failed", invariant(0, 0), "failed");
  // After the insert the newline sits at `at + 1`, so the search resumes at `at + 2`. Resuming any
  // earlier would find the same newline again and never end.
  for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 2)) {
    out.insert(at, "\r");
  }
  EXPECT_EQ(classify_run({101, out, ""}).outcome, Outcome::NeverDelivered);

  const Verdict clipped = classify_run({3, "", std::string(300, 'x')});
  // The prefix is 31 characters, and 31 + 169 = 200: the detail is cut at 200 characters and the
  // dots come on top.
  EXPECT_EQ(clipped.detail, "no test result, exit status 3: " + std::string(169, 'x') + "...");
}

TEST(ClassifyRun, JudgesAResultLineTooLongToHold) {
  // Captured output of 3 MiB, escaped as JSON: the report before it or after it counts the same.
  std::string noise;
  for (int i = 0; i < 3 * 1024; ++i) {
    // Each round adds a quote, a tab and a newline, which JSON escapes, and a non-ASCII character,
    // so the long text is more than plain letters to copy.
    noise += std::string(1000, 'o') + "\"\u00e9\t\n";
  }
  struct Case {
    const char* name;
    std::string captured;
  };
  // With the report last, it starts well beyond the mebibyte that is kept, so it is found only if
  // the search also covers the text that is dropped.
  const Case cases[] = {{"report last", noise + invariant(2, 0)},
                        {"report first", invariant(2, 0) + noise}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Verdict verdict = classify_run({101, stream("failed", c.captured, "failed"), ""});
    EXPECT_EQ(verdict.outcome, Outcome::DeliveredTwice);
    EXPECT_EQ(verdict.detail, "stream_count=2 hook_count=0");
    // The first mebibyte is kept, and a note of the rest.
    EXPECT_EQ(verdict.captured.substr(0, 1000), c.captured.substr(0, 1000));
    // The extra 200 bytes leave room for the note that follows the kept text.
    EXPECT_LT(verdict.captured.size(), (std::size_t{1} << 20) + 200);
    EXPECT_NE(verdict.captured.find("more bytes of captured output"), std::string::npos);
  }
  const std::string passed = stream("ok", noise, "ok");
  EXPECT_EQ(classify_run({0, passed, ""}).outcome, Outcome::Passed);
  // A long line that is not a result line's flat object.
  const std::string nested = kBegin + "{\"type\": \"test\", \"stdout\": \"" +
                             std::string(2 << 20, 'o') + "\", \"more\": {}}\n";
  // The long line is valid JSON, but its nested object rules it out as a result line, and the
  // verdict reports it with the same words as text that is not JSON.
  const Verdict broken = classify_run({101, nested, ""});
  EXPECT_EQ(broken.outcome, Outcome::Broke);
  EXPECT_TRUE(broken.detail.starts_with("a line of its output is not JSON: ")) << broken.detail;
}

}  // namespace
}  // namespace soak
