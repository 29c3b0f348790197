/*
 * Files finished results for the end of a run and words them for the log. record_result raises one
 * counter per result and, except for benchmarks, stores the test with its output in a matching
 * list. log_result_line is independent of the tally and builds its text from the result, the name
 * and the optional time.
 */
#include "harness/driver/tally.h"

#include <utility>

#include "harness/report/console_report_common.h"

namespace harness {

// Takes the output by value, so a caller can move it in and it can be moved on into a list without
// a copy.
void record_result(RunTally& tally, const TestDescription& desc, const TestResult& result,
                   std::string captured_output) {
  switch (result.kind) {
    case ResultKind::Passed:
      ++tally.passed;
      // A passing test's output is shown only with show_output; holding it otherwise would keep
      // every passing test's output in memory until the run ends.
      tally.successes.emplace_back(desc,
                                   tally.show_output ? std::move(captured_output) : std::string());
      break;
    case ResultKind::Failed:
      ++tally.failed;
      tally.failures.emplace_back(desc, std::move(captured_output));
      break;
    case ResultKind::FailedWithMessage:
      ++tally.failed;
      // The message joins the output because the list stores just the description and that text.
      captured_output += "note: " + result.message;
      tally.failures.emplace_back(desc, std::move(captured_output));
      break;
    case ResultKind::Ignored:
      ++tally.ignored;
      tally.ignores.emplace_back(desc, std::move(captured_output));
      break;
    case ResultKind::Benchmarked:
      // Benchmarks are only counted; their output is not kept.
      ++tally.measured;
      break;
    case ResultKind::TimeLimitExceeded:
      // Counts as a failure but goes to a list of its own, so the failed count covers both
      // failures and time_failures.
      ++tally.failed;
      tally.time_failures.emplace_back(desc, std::move(captured_output));
      break;
  }
}

std::string log_result_line(const TestDescription& desc, const TestResult& result,
                            const std::optional<Duration>& exec_time) {
  std::string line;
  switch (result.kind) {
    case ResultKind::Passed:
      line = "ok";
      break;
    case ResultKind::Failed:
      line = "failed";
      break;
    case ResultKind::FailedWithMessage:
      line = "failed: " + result.message;
      break;
    case ResultKind::Ignored:
      // The reason is optional: with "slow" the test beta is logged as "ignored: slow beta",
      // without one as "ignored beta".
      line = desc.ignore_message ? "ignored: " + std::string(*desc.ignore_message) : "ignored";
      break;
    case ResultKind::Benchmarked:
      line = bench_summary_text(result.bench);
      break;
    case ResultKind::TimeLimitExceeded:
      line = "failed (time limit exceeded)";
      break;
  }
  // The outcome comes first and the name after it, followed by the time in angle brackets if one
  // was measured.
  line += ' ';
  line += desc.name;
  if (exec_time) {
    line += " <" + test_time_text(*exec_time) + ">";
  }
  line += '\n';
  return line;
}

}  // namespace harness
