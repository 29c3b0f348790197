#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process/child_process.h"
#include "process/owned_child.h"
#include "race/cli_variable.h"

namespace race {

// Variables set on top of the child environment, in order; a pair may override it.
using ExtraEnvironment = std::vector<std::pair<std::string, std::string>>;

// The CLI under test: cli_executable_from this process's RACE_VESK_CLI, unless a test replaced
// it.
std::filesystem::path cli_executable();

// The CLI for a RACE_VESK_CLI of `value`: VESK_CLI_PATH as fixed by the build when it is not
// set, else the value, which must be an absolute path; anything else is fatal (status 101, the
// failure report on standard error).
std::filesystem::path cli_executable_from(const std::optional<std::string>& value);

// Tests only: runs `program` in place of the CLI under test until called again with nothing.
// Call only while no CLI run is in progress.
void replace_cli_executable_for_testing(std::optional<std::filesystem::path> program);

// How long each run of send, hook-check and stop may take before it is killed.
inline constexpr std::chrono::milliseconds kRunLimit = std::chrono::seconds(30);
// How long the outputs of a stop run that has exited are still read before its group is ended. A
// child's own output is complete when it exits (its pipe ends close with it), so what still holds
// them is a process it left behind; the grace lets output already on its way from such a helper
// arrive on a loaded machine (a runnable process may wait tens of ms there), and costs nothing
// when the pipes end with the child, as they normally do.
inline constexpr std::chrono::milliseconds kExitedOutputGrace{300};
// How often a run whose outputs stay open looks whether the child itself has exited.
inline constexpr std::chrono::milliseconds kExitCheckInterval{10};

// How much of a failing step's standard error its note quotes: the end, where errors are.
inline constexpr std::size_t kStderrNoteLimit = 4096;

// The note for a step that failed: "note: <step>'s standard error:", or with more than
// kStderrNoteLimit bytes "note: <step>'s standard error, its last 4 KiB:" and at most that many
// from the first whole character on; then a line feed and the text as output text, ending with
// a line feed.
std::string stderr_note(std::string_view step, std::string_view err);

// A bound as the race's messages write it: in whole seconds ("30 s") when it is a whole number of
// them, else in milliseconds ("300 ms").
std::string duration_text(std::chrono::milliseconds span);

// "<step> did not end within <limit>; it was killed".
std::string run_limit_message(std::string_view step, std::chrono::milliseconds limit);

// The note for a stop run that exited while something it left behind kept its outputs open:
// "stop exited, but its output was still open 300 ms later; the processes it left behind were
// ended".
std::string kept_open_message(std::string_view step);

// "ended 2 processes that had left the CLI's process groups: 11, 12" (the first ten ids, then
// ", ...").
std::string escaped_processes_note(const std::vector<std::int64_t>& ids);

// Ends the processes this one adopted from the CLI's runs (process::end_adopted_processes), which
// left the groups that ending a run reaches, and notes them on the test's standard error. On
// Windows a run's job object holds its every process, so there is never one.
void end_escaped_processes();

// Calls end_escaped_processes when dropped, so that no way out of the race leaves one behind.
class EscapedProcessSweep {
 public:
  EscapedProcessSweep() = default;
  EscapedProcessSweep(const EscapedProcessSweep&) = delete;
  EscapedProcessSweep& operator=(const EscapedProcessSweep&) = delete;
  ~EscapedProcessSweep() { end_escaped_processes(); }
};

// The outputs of a send or hook check that has exited while processes it left behind still hold
// them: they are read on threads of their own until they end, so that what those processes print
// is kept, and the run's group lives on until end_group(). Dropping it ends the group. Use from
// one thread at a time.
class LingeringOutputs {
 public:
  // Takes over the child's pipes still open; `so_far` is what they gave before. Raises "failed to
  // spawn thread" when a reader cannot be started.
  LingeringOutputs(process::OwnedChild child, process::ChildOutput so_far);
  LingeringOutputs(LingeringOutputs&&) noexcept = default;
  LingeringOutputs& operator=(LingeringOutputs&&) = delete;
  ~LingeringOutputs();

  // Waits until both outputs have reached their end or `deadline` has passed; whether they have.
  bool wait_for_end(std::chrono::steady_clock::time_point deadline);
  // Kills the run's group, which ends what of its outputs the group held.
  void end_group();
  // Everything the run printed, `so_far` first. Waits until `deadline` at most for the readers;
  // what arrives later is not in it.
  process::ChildOutput output(std::chrono::steady_clock::time_point deadline);

 private:
  struct Shared;
  process::OwnedChild child_;
  std::shared_ptr<Shared> shared_;
};

// What the send and the hook check left behind that still held their outputs when they exited,
// read on until the race's watch ends: the hook check's later output counts, the send's does not.
struct Leftovers {
  std::optional<LingeringOutputs> send;
  std::optional<LingeringOutputs> hook;
};

// Starts the CLI with `args` in the sandbox home's child environment plus `extra`, standard input
// inherited, standard output and standard error piped; the caller owns the running child and
// must drain both pipes. Raises "spawn failed" when it cannot start.
process::OwnedChild spawn_cli(const std::filesystem::path& home,
                              const std::vector<std::string>& args, const ExtraEnvironment& extra);

// Runs `send <listener> racesender` with the token and a line feed on its input. Raises a test
// failure unless it starts, is fed, ends within `limit` and exits 0. Once it has exited, its
// group is ended, unless processes it left behind still hold its outputs: then those are read on
// in `leftovers->send` (without `leftovers`, the group is ended at once). The same holds for the
// hook check.
void run_send(const std::filesystem::path& home, std::string_view listener_name,
              std::string_view race_token, std::chrono::milliseconds limit = kRunLimit,
              Leftovers* leftovers = nullptr);

// A send or hook-check that has been started and fed its input, not yet collected.
struct StartedRun {
  process::OwnedChild child;
};

// run_send in two halves: the start (spawn, feed) and the finish (collect, judge).
StartedRun start_send(const std::filesystem::path& home, std::string_view listener_name,
                      std::string_view race_token);
void finish_send(StartedRun& send, std::chrono::milliseconds limit = kRunLimit,
                 Leftovers* leftovers = nullptr);

struct HookCheckOutcome {
  std::string output;  // standard output as output text
  int exit_code = -1;  // -1 when the platform gave no code
};

// The hook check's input: {"session_id":"<session id as JSON string content>"}.
std::string hook_check_input(std::string_view session_id);

// Runs `hook-check` for `session_id`. Raises a test failure when it cannot be started, fed or
// waited for, or does not end within `limit`; its exit code is for the caller to judge.
HookCheckOutcome run_hook_check(const std::filesystem::path& home, std::string_view session_id,
                                std::chrono::milliseconds limit = kRunLimit,
                                Leftovers* leftovers = nullptr);

// run_hook_check in two halves: the start (spawn, feed) and the finish (collect, give the outcome).
StartedRun start_hook_check(const std::filesystem::path& home, std::string_view session_id);
HookCheckOutcome finish_hook_check(StartedRun& hook, std::chrono::milliseconds limit = kRunLimit,
                                   Leftovers* leftovers = nullptr);

// Starts the hook check `offset` after the start of the send (a negative offset: the send after
// the start of the hook check), reads both at the same time until each has ended, then judges
// them as run_send and run_hook_check do, the send first. Both are started before either is
// judged.
HookCheckOutcome run_send_and_hook_check(const std::filesystem::path& home,
                                         std::string_view listener_name,
                                         std::string_view race_token, std::string_view session_id,
                                         std::chrono::milliseconds offset,
                                         std::chrono::milliseconds limit = kRunLimit,
                                         Leftovers* leftovers = nullptr);

// Runs `stop <listener>` with empty input to its end; its outcome is ignored (only a failure to
// read its outputs raises). Past `limit` it is killed, and the run_limit_message goes to the
// test's standard error as a note.
void run_stop(const std::filesystem::path& home, std::string_view listener_name,
              std::chrono::milliseconds limit = kRunLimit);

}  // namespace race
