#include "harness/entry.h"

#include <cstdio>
#include <iostream>
#include <variant>

#include "harness/failure.h"
#include "harness/run_settings.h"

namespace harness {

// Interim entry: after the command line, runs every test of the table in order on the calling
// thread and reports each result on one line. The driver replaces it.
int test_main_static(const std::vector<std::string>& args, TestTable table) {
  const auto parsed = parse_command_line(args, process_environment());
  if (std::holds_alternative<HelpRequested>(parsed)) {
    return 0;
  }
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    const std::string line = "error: " + error->message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 101;
  }
  bool all_passed = true;
  for (const TestEntry& entry : table) {
    bool passed = true;
    try {
      entry.test();
    } catch (const TestFailure&) {
      passed = false;
    }
    std::cout << "test " << entry.desc.name << " ... " << (passed ? "ok" : "FAILED") << "\n";
    all_passed = all_passed && passed;
  }
  return all_passed ? 0 : 101;
}

}  // namespace harness
