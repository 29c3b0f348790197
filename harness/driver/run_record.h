#pragma once

#include <optional>
#include <system_error>

#include "harness/driver/log_file.h"
#include "harness/records/run_records.h"
#include "harness/report/report_formatter.h"

namespace harness {

// What a run reports to: the report, the log file and the tally. Touched by one thread at a time.
struct RunRecord {
  ReportFormatter& report;
  std::optional<LogFile>& log;
  RunTally& tally;
};

// Reports one completed test: the log-file line, then on_test_result, then the tally update.
// Returns the first output error; the tally is then left as it was.
std::error_code report_completed(RunRecord& record, CompletedTest& done);

}  // namespace harness
