#include <memory>

#include "harness/driver/driver.h"
#include "harness/driver/report_choice.h"
#include "harness/platform/console.h"
#include "harness/terminal/color_terminal.h"

namespace harness {

Result<bool> run_console(const RunSettings& settings, TestTable table,
                         const DriverOptions& options) {
  // First, so that an invalid TEST_THREADS stops the program before any report output.
  const std::size_t threads = concurrency(settings, process_environment());
  const std::unique_ptr<ColorTerminal> out = open_stdout_terminal();
  const std::unique_ptr<ReportFormatter> report =
      make_run_report(settings, threads, *out, stdout_is_terminal());
  return run_tests(settings, table, threads, *report, options);
}

std::error_code list_console(const RunSettings& settings, TestTable table) {
  const std::unique_ptr<ColorTerminal> out = open_stdout_terminal();
  const std::unique_ptr<ReportFormatter> report = make_list_report(settings.format, *out);
  return list_tests(settings, table, *report);
}

}  // namespace harness
