#pragma once

// Test-only: checks a JUnit document against the schema CI dashboards validate reports with.

#include <filesystem>
#include <optional>
#include <string>

#include "process/testing/test_child.h"

namespace soak::fixture {

// Why the document at `xml` is not valid JUnit (xmllint's diagnostics); empty when it is, and
// nullopt when this build has no xmllint to ask.
inline std::optional<std::string> junit_problem(const std::filesystem::path& xml) {
#if defined(XML_CHECKER) && defined(JUNIT_SCHEMA)
  process::ChildCommand command;
  command.program = XML_CHECKER;
  command.args = {"--noout", "--schema", JUNIT_SCHEMA, xml.string()};
  command.stdin_mode = process::StdinMode::Empty;
  const process::testing::ChildRun run =
      process::testing::run_child(command, std::nullopt, std::chrono::seconds(30));
  return run.exit_code == 0 ? std::string() : run.err;
#else
  (void)xml;
  return std::nullopt;
#endif
}

}  // namespace soak::fixture
