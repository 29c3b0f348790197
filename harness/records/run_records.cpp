#include "harness/records/run_records.h"

#include <utility>

namespace harness {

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
      captured_output += "note: " + result.message;
      tally.failures.emplace_back(desc, std::move(captured_output));
      break;
    case ResultKind::Ignored:
      ++tally.ignored;
      tally.ignores.emplace_back(desc, std::move(captured_output));
      break;
    case ResultKind::Benchmarked:
      ++tally.measured;
      break;
    case ResultKind::TimeLimitExceeded:
      ++tally.failed;
      tally.time_failures.emplace_back(desc, std::move(captured_output));
      break;
  }
}

}  // namespace harness
