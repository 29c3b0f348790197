#pragma once

#include <cstdint>
#include <string_view>

#include "harness/runtime/failure.h"

// The places that the race test's failure reports name. They are part of the output, fixed in
// one list, so that editing or reformatting a source file never moves a reported line or column.
// The numbers are the reported ones, not lines of tests/stream_hook_race.cpp in this repository.
namespace race::locations {

inline constexpr std::string_view kFile = "tests\\stream_hook_race.cpp";

constexpr harness::SourceLocation at(std::uint32_t line, std::uint32_t column) {
  return {kFile, line, column};
}

// Sandbox home.
inline constexpr harness::SourceLocation kCreateSandboxHome = at(43, 35);
inline constexpr harness::SourceLocation kCreateClaudeDir = at(45, 42);
inline constexpr harness::SourceLocation kWriteSettings = at(51, 65);
inline constexpr harness::SourceLocation kWriteLiveAgentIds = at(56, 6);

// CLI runner.
inline constexpr harness::SourceLocation kSpawnCli = at(73, 17);
inline constexpr harness::SourceLocation kSpawnHookCheck = at(100, 10);
inline constexpr harness::SourceLocation kHookCheckStdin = at(102, 42);
inline constexpr harness::SourceLocation kWriteHookInput = at(103, 48);
inline constexpr harness::SourceLocation kWaitHookCheck = at(107, 10);
inline constexpr harness::SourceLocation kSpawnSend = at(194, 10);
inline constexpr harness::SourceLocation kSendStdin = at(196, 44);
inline constexpr harness::SourceLocation kWriteToken = at(199, 14);
inline constexpr harness::SourceLocation kWaitSend = at(203, 10);
inline constexpr harness::SourceLocation kSendExitCode = at(204, 5);

// Stream watcher.
inline constexpr harness::SourceLocation kStreamStdout = at(143, 10);
inline constexpr harness::SourceLocation kReaderAppend = at(149, 57);
inline constexpr harness::SourceLocation kFinalSnapshot = at(256, 45);

// Race test body.
inline constexpr harness::SourceLocation kReadInfoJson = at(170, 56);
inline constexpr harness::SourceLocation kParseInfoJson = at(171, 67);
inline constexpr harness::SourceLocation kSessionIdField = at(175, 10);
inline constexpr harness::SourceLocation kHookCheckExitCode = at(215, 5);
inline constexpr harness::SourceLocation kWaitSnapshot = at(222, 42);
inline constexpr harness::SourceLocation kTotalCount = at(259, 17);
inline constexpr harness::SourceLocation kExactlyOnce = at(261, 5);

// The machinery's own checks (reading a collected child's outputs, starting the reader thread)
// have no place in the test file; they report where they stand in this library's source.
constexpr harness::SourceLocation here(const char* file = __builtin_FILE(),
                                       std::uint32_t line = __builtin_LINE(),
                                       std::uint32_t column = HARNESS_CALLER_COLUMN) {
  return {file, line, column};
}

}  // namespace race::locations
