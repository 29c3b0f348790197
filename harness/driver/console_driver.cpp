#include <memory>
#include <utility>

#include "harness/driver/batching_output.h"
#include "harness/driver/driver.h"
#include "harness/driver/report_choice.h"
#include "harness/platform/console.h"
#include "harness/platform/output_stream.h"
#include "harness/terminal/color_terminal.h"

namespace harness {

Result<bool> run_console(const RunSettings& settings, TestTable table,
                         const DriverOptions& options) {
  // First, so that an invalid TEST_THREADS stops the program before any report output.
  const std::size_t threads = concurrency(settings, process_environment());
  const bool to_terminal = stdout_is_terminal();
  auto batching = std::make_unique<BatchingOutput>(open_stdout_stream());
  DriverOptions run_options = options;
  // A terminal shows what is written at once, and a Windows console changes colours by calls
  // that must not overtake queued bytes; batching pays off where a reader must be woken.
  if (!to_terminal) {
    run_options.report_output = batching.get();
  }
  const std::unique_ptr<ColorTerminal> out = open_stdout_terminal(std::move(batching));
  const std::unique_ptr<ReportFormatter> report =
      make_run_report(settings, threads, *out, to_terminal);
  return run_tests(settings, table, threads, *report, run_options);
}

std::error_code list_console(const RunSettings& settings, TestTable table) {
  const std::unique_ptr<ColorTerminal> out = open_stdout_terminal();
  const std::unique_ptr<ReportFormatter> report = make_list_report(settings.format, *out);
  return list_tests(settings, table, *report);
}

}  // namespace harness
