#pragma once

#include <optional>
#include <string>

#include "harness/base/duration.h"
#include "harness/report/report_formatter.h"

namespace harness {

// Counts one result and files the test with its output in the list the result belongs to.
// A FailedWithMessage result appends "note: {message}" to the output it files.
void record_result(RunTally& tally, const TestDescription& desc, const TestResult& result,
                   std::string captured_output);

// The log-file line of one result, line feed included.
std::string log_result_line(const TestDescription& desc, const TestResult& result,
                            const std::optional<Duration>& exec_time);

}  // namespace harness
