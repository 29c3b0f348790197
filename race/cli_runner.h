#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "race/child_process.h"
#include "race/owned_child.h"

namespace race {

// Variables set on top of the child environment, in order; a pair may override it.
using ExtraEnvironment = std::vector<std::pair<std::string, std::string>>;

// The CLI under test: VESK_CLI_PATH as fixed by the build, unless a test replaced it.
std::filesystem::path cli_executable();

// Tests only: runs `program` in place of the CLI under test until called again with nothing.
// Call only while no CLI run is in progress.
void replace_cli_executable_for_testing(std::optional<std::filesystem::path> program);

// How long each run of send, hook-check and stop may take before it is killed.
inline constexpr std::chrono::milliseconds kRunLimit = std::chrono::seconds(30);

// "<step> did not end within <limit>; it was killed", the limit in whole seconds ("30 s") when it
// is a whole number of them, else in milliseconds.
std::string run_limit_message(std::string_view step, std::chrono::milliseconds limit);

// Starts the CLI with `args` in the sandbox home's child environment plus `extra`, standard input
// inherited, standard output piped and standard error discarded (nobody reads it, and a full pipe
// would stall the child); the caller owns the running child. Raises "spawn failed" when it cannot
// start.
OwnedChild spawn_cli(const std::filesystem::path& home, const std::vector<std::string>& args,
                     const ExtraEnvironment& extra);

// Runs `send <listener> racesender` with the token and a line feed on its input. Raises a test
// failure unless it starts, is fed, ends within `limit` and exits 0.
void run_send(const std::filesystem::path& home, std::string_view listener_name,
              std::string_view race_token, std::chrono::milliseconds limit = kRunLimit);

struct HookCheckOutcome {
  std::string output;  // standard output as output text
  int exit_code = -1;  // -1 when the platform gave no code
};

// The hook check's input: {"session_id":"<session id as JSON string content>"}.
std::string hook_check_input(std::string_view session_id);

// Runs `hook-check` for `session_id`. Raises a test failure when it cannot be started, fed or
// waited for, or does not end within `limit`; its exit code is for the caller to judge.
HookCheckOutcome run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                                std::chrono::milliseconds limit = kRunLimit);

// Runs `stop <listener>` with empty input to its end; its outcome is ignored (only a failure to
// read its outputs raises). Past `limit` it is killed, and the run_limit_message goes to the
// test's standard error as a note.
void run_stop(const std::filesystem::path& home, std::string_view listener_name,
              std::chrono::milliseconds limit = kRunLimit);

}  // namespace race
