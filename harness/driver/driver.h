#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "harness/base/result.h"
#include "harness/cli/run_settings.h"
#include "harness/report/report_formatter.h"
#include "harness/runtime/spawn_thread.h"
#include "harness/runtime/test_table.h"

namespace harness {

class BatchingOutput;

// How the driver runs, beyond the settings. The product keeps the defaults but for the report's
// output; tests shorten the deadline and replace the thread start.
struct DriverOptions {
  // How long a test runs in a parallel run before its long-running notice.
  std::chrono::nanoseconds long_running_deadline = std::chrono::seconds(60);
  // Starts a worker thread named after the first test it runs; later tests rename it.
  std::function<Result<Thread>(std::string name, std::function<void()> body)> start_worker =
      &spawn_thread;
  // The stream the report writes to, when the dispatch may batch its writes (run_console's,
  // unless standard output is a terminal); null otherwise.
  BatchingOutput* report_output = nullptr;
};

// Tests at a time: test_threads, else TEST_THREADS, else the logical processors (1 when
// unknown). An invalid TEST_THREADS is fatal.
std::size_t concurrency(const RunSettings& settings, const Environment& env);

// Selects, orders and runs the tests, reporting each step to `report` and keeping the log file.
// Answers on_run_end's verdict, or the output error that ended the run.
Result<bool> run_tests(const RunSettings& settings, TestTable table, std::size_t concurrency,
                       ReportFormatter& report, const DriverOptions& options = {});

// Lists the selected tests through `report` and the log file.
std::error_code list_tests(const RunSettings& settings, TestTable table, ReportFormatter& report);

// A run on standard output with the report the settings choose: whether every test passed, or
// the output error that ended the run.
Result<bool> run_console(const RunSettings& settings, TestTable table,
                         const DriverOptions& options = {});

// A listing on standard output.
std::error_code list_console(const RunSettings& settings, TestTable table);

}  // namespace harness
