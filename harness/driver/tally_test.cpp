/*
 * Files results of several kinds into a RunTally and checks its counters and lists, then checks
 * the text log_result_line builds for single results. The tally tests reuse one description for
 * each call, so filed entries can only be told apart by their output, the second half of the pair.
 * The log line test walks a table of cases, tracing each by name.
 */
#include "harness/driver/tally.h"

#include <gtest/gtest.h>

namespace harness {
namespace {

TEST(RecordResult, CountsAndFilesEachKind) {
  TestDescription desc;
  desc.name = "t";
  RunTally tally;
  record_result(tally, desc, TestResult::passed(), "p");
  record_result(tally, desc, TestResult::failed(), "f");
  record_result(tally, desc, TestResult::failed_with_message("why"), "out");
  record_result(tally, desc, TestResult::ignored(), "");
  record_result(tally, desc, TestResult::benchmarked({}), "b");
  record_result(tally, desc, TestResult::time_limit_exceeded(), "slow");
  EXPECT_EQ(tally.passed, 1u);
  // Three of the six results count as failed: the plain failure, the one with a message and the
  // exceeded time limit.
  EXPECT_EQ(tally.failed, 3u);
  EXPECT_EQ(tally.ignored, 1u);
  EXPECT_EQ(tally.measured, 1u);
  // Only two of those three are filed here, as the time limit one goes to time_failures. ASSERT
  // stops the test on a wrong size, since the indexing below would then read out of range.
  ASSERT_EQ(tally.failures.size(), 2u);
  EXPECT_EQ(tally.failures[0].second, "f");
  // No line feed goes between the output and the note.
  EXPECT_EQ(tally.failures[1].second, "outnote: why");
  EXPECT_EQ(tally.successes.size(), 1u);
  EXPECT_EQ(tally.ignores.size(), 1u);
  ASSERT_EQ(tally.time_failures.size(), 1u);
  EXPECT_EQ(tally.time_failures[0].second, "slow");
}

TEST(RecordResult, KeepsPassingOutputOnlyWhenItWillBeShown) {
  TestDescription desc;
  desc.name = "t";
  for (const bool show_output : {false, true}) {
    SCOPED_TRACE(show_output ? "show output" : "hide output");
    // A fresh tally for each pass, or the second would find two entries in each list.
    RunTally tally;
    tally.show_output = show_output;
    record_result(tally, desc, TestResult::passed(), "p");
    record_result(tally, desc, TestResult::failed(), "f");
    ASSERT_EQ(tally.successes.size(), 1u);
    // The passing test is filed either way; with show_output false only its text is dropped, so
    // "p" becomes "".
    EXPECT_EQ(tally.successes[0].second, show_output ? "p" : "");
    ASSERT_EQ(tally.failures.size(), 1u);
    EXPECT_EQ(tally.failures[0].second, "f");
  }
}

TEST(LogResultLine, WritesOutcomeNameAndTime) {
  TestDescription desc;
  desc.name = "n";
  TestDescription with_reason = desc;
  with_reason.ignore_message = "later";
  struct Case {
    const char* name;
    const TestDescription* desc;
    TestResult result;
    std::optional<Duration> time;
    std::string line;
  };
  // Times print as seconds with three decimals: 1500 ms gives <1.500s>, 2 ms gives <0.002s>.
  // Without a time the line ends after the name.
  const Case cases[] = {
      {"ok", &desc, TestResult::passed(), std::nullopt, "ok n\n"},
      {"ok timed", &desc, TestResult::passed(), Duration::from_millis(1500), "ok n <1.500s>\n"},
      {"failed", &desc, TestResult::failed(), std::nullopt, "failed n\n"},
      {"message", &desc, TestResult::failed_with_message("m"), std::nullopt, "failed: m n\n"},
      {"ignored", &desc, TestResult::ignored(), std::nullopt, "ignored n\n"},
      {"ignored why", &with_reason, TestResult::ignored(), std::nullopt, "ignored: later n\n"},
      {"time limit", &desc, TestResult::time_limit_exceeded(), Duration::from_millis(2),
       "failed (time limit exceeded) n <0.002s>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_result_line(*c.desc, c.result, c.time), c.line);
  }
}

}  // namespace
}  // namespace harness
