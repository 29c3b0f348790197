#pragma once

#include <optional>
#include <string>

#include "harness/duration.h"
#include "harness/report_formatter.h"

namespace harness {

// Counts one result and files the test with its output in the list the result belongs to.
// A FailedWithMessage result appends "note: {message}" to the output it files.
void record_result(RunTally& tally, const TestDescription& desc, const TestResult& result,
                   std::string captured_output);

// A time as the console report shows one test's: seconds with three decimals and "s".
std::string test_time_text(Duration time);

// A benchmark's summary: median and spread in nanoseconds per iteration, and the throughput
// when there is one.
std::string bench_summary_text(const BenchSummary& summary);

// The log-file line of one result, line feed included.
std::string log_result_line(const TestDescription& desc, const TestResult& result,
                            const std::optional<Duration>& exec_time);

}  // namespace harness
