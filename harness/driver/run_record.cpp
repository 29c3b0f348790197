/*
 * Carries a completed test through the optional log, the report and the tally, returning early on
 * an output error.
 */
#include "harness/driver/run_record.h"

#include <utility>

namespace harness {

std::error_code report_completed(RunRecord& record, CompletedTest& done) {
  if (record.log) {
    if (const std::error_code error =
            record.log->write(log_result_line(done.desc, done.result, done.exec_time))) {
      return error;
    }
  }
  if (const std::error_code error = record.report.on_test_result(
          done.desc, done.result, done.exec_time, done.stdout_bytes, record.tally)) {
    return error;
  }
  // Moves the captured output away, so it must come after on_test_result, which is given the same
  // bytes.
  record_result(record.tally, done.desc, done.result, std::move(done.stdout_bytes));
  return {};
}

}  // namespace harness
