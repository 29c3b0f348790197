/*
 * Feeds finished results into a RunTally through record_result and checks which counter and which
 * list they reach. No report is attached, so the tests pin down the data that the reports later
 * read, including the note that record_result joins to a failed test's output.
 */
#include "harness/records/run_records.h"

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
  // An exceeded time limit raises failed as well but goes to a list of its own, so failed is 3
  // while failures holds 2 entries.
  record_result(tally, desc, TestResult::time_limit_exceeded(), "slow");
  EXPECT_EQ(tally.passed, 1u);
  EXPECT_EQ(tally.failed, 3u);
  EXPECT_EQ(tally.ignored, 1u);
  EXPECT_EQ(tally.measured, 1u);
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
    RunTally tally;
    tally.show_output = show_output;
    record_result(tally, desc, TestResult::passed(), "p");
    record_result(tally, desc, TestResult::failed(), "f");
    ASSERT_EQ(tally.successes.size(), 1u);
    // The passing test stays listed either way; with show_output off its text is dropped and its
    // name remains.
    EXPECT_EQ(tally.successes[0].second, show_output ? "p" : "");
    ASSERT_EQ(tally.failures.size(), 1u);
    EXPECT_EQ(tally.failures[0].second, "f");
  }
}

}  // namespace
}  // namespace harness
