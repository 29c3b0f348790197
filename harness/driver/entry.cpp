/*
 * Turns one command line into a listing or a test run and into the exit status of the process.
 * Help and command-line errors return early, and output errors from both console calls end in one
 * helper.
 */
#include "harness/driver/entry.h"

#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "harness/cli/run_settings.h"
#include "harness/driver/output_error.h"
#include "harness/runtime/capture.h"

namespace harness {
namespace {

int report_output_error(std::error_code error) {
  const std::string line = io_error_line(error);
  // Pushes out buffered output first, so the error line follows it when both streams share a
  // terminal.
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return 101;
}

}  // namespace

int test_main_static(const std::vector<std::string>& args, TestTable table) {
  return test_main_static(args, table, DriverOptions{});
}

int test_main_static(const std::vector<std::string>& args, TestTable table,
                     const DriverOptions& options) {
  const auto parsed = parse_command_line(args, process_environment());
  if (std::holds_alternative<HelpRequested>(parsed)) {
    return 0;
  }
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    const std::string line = "error: " + error->message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 101;
  }
  const RunSettings& settings = std::get<RunSettings>(parsed);
  if (settings.list) {
    if (const std::error_code error = list_console(settings, table)) {
      return report_output_error(error);
    }
    return 0;
  }
  // Declared outside the condition so that the hook lives through run_console.
  std::optional<AbortHook> abort_hook;
  if (!settings.no_capture) {
    abort_hook.emplace();
  }
  const Result<bool> all_passed = run_console(settings, table, options);
  if (!all_passed) {
    return report_output_error(all_passed.error());
  }
  // Failed tests share 101 with the error paths, so the status alone does not tell them apart.
  return *all_passed ? 0 : 101;
}

}  // namespace harness
