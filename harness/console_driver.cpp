/*
 * Ties the driver to standard output: each entry point opens the terminal, builds a formatter over
 * it and returns the driver's result unchanged.
 */
#include <memory>

#include "harness/color_terminal.h"
#include "harness/driver.h"
#include "harness/report_choice.h"

namespace harness {

Result<bool> run_console(const RunSettings& settings, TestTable table,
                         const DriverOptions& options) {
  // First, so that an invalid TEST_THREADS stops the program before any report output.
  const std::size_t threads = concurrency(settings, process_environment());
  // Declared before the formatter built on it, so it is destroyed after the formatter.
  const std::unique_ptr<ColorTerminal> out = open_stdout_terminal();
  const std::unique_ptr<ReportFormatter> report =
      make_run_report(settings, threads, *out, stdout_is_console());
  return run_tests(settings, table, threads, *report, options);
}

// Does not call concurrency(), since listing runs no test bodies; an invalid TEST_THREADS
// therefore does not stop a listing here.
std::error_code list_console(const RunSettings& settings, TestTable table) {
  const std::unique_ptr<ColorTerminal> out = open_stdout_terminal();
  const std::unique_ptr<ReportFormatter> report = make_list_report(settings.format, *out);
  return list_tests(settings, table, *report);
}

}  // namespace harness
