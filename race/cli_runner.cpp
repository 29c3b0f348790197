#include "race/cli_runner.h"

#include <algorithm>
#include <iostream>

#include "harness/base/text.h"
#include "harness/base/utf8_path.h"
#include "harness/runtime/failure.h"
#include "race/cli_path.h"
#include "race/locations.h"

namespace race {
namespace {

namespace fs = std::filesystem;
namespace at = locations;

std::optional<fs::path>& replacement_cli() {
  static std::optional<fs::path> program;
  return program;
}

ChildCommand cli_command(const fs::path& home, std::vector<std::string> args,
                         StdinMode stdin_mode) {
  ChildCommand command;
  command.program = cli_executable();
  command.args = std::move(args);
  command.env = {
      {"HOME", harness::path_to_utf8(home)},
      {"USERPROFILE", harness::path_to_utf8(home)},
      {"ZEB_HOME", harness::path_to_utf8(home / ".zeb")},
  };
  command.stdin_mode = stdin_mode;
  return command;
}

using Clock = std::chrono::steady_clock;

struct CollectedRun {
  bool timed_out = false;  // the limit passed first; the child's group was killed and reaped
  // It exited, but its outputs were still open kExitedOutputGrace later.
  bool kept_open = false;
  int exit_code = -1;
  ChildOutput output;
};

// Reads both outputs until they end, or until kExitedOutputGrace after the child itself exited;
// false when `deadline` passed first.
Result<bool> read_until_outputs_end(OwnedChild& child, CollectedRun& run,
                                    Clock::time_point deadline) {
  std::optional<Clock::time_point> outputs_due;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!outputs_due) {
      Result<bool> ended = child->try_wait();
      if (!ended) {
        return ended.error();
      }
      if (*ended) {
        outputs_due = now + kExitedOutputGrace;
      } else if (now >= deadline) {
        return false;
      }
    }
    if (outputs_due && now >= *outputs_due) {
      run.kept_open = true;
      return true;
    }
    const Clock::time_point until =
        outputs_due.value_or(std::min(deadline, now + kExitCheckInterval));
    if (!harness::unwrap(child->read_some_outputs(run.output, until), at::here())) {
      return true;
    }
  }
}

// Takes in what is already in the pipes, without waiting for more.
void drain_outputs(OwnedChild& child, CollectedRun& run) {
  for (;;) {
    const std::size_t before = run.output.out.size() + run.output.err.size();
    Result<bool> open = child->read_some_outputs(run.output, Clock::now());
    if (!open || !*open || run.output.out.size() + run.output.err.size() == before) {
      return;
    }
  }
}

// Closes the input, reads both outputs and waits for the child, all within `limit`, then ends its
// group. A failure while reading is an unchecked step raised here; a failure of the wait and the
// limit passing are the caller's to report.
Result<CollectedRun> collect(OwnedChild& child, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  (void)child->take_stdin();
  CollectedRun run;
  Result<bool> in_time = read_until_outputs_end(child, run, deadline);
  // The outputs end a moment before the child does; a child that closes them and lives on must
  // not hold the test beyond the limit either.
  if (in_time && *in_time) {
    in_time = child->wait_until(deadline);
  }
  if (!in_time) {
    return in_time.error();
  }
  if (!*in_time) {
    run.timed_out = true;
    child.end();
    return run;
  }
  Result<int> exit_code = child->wait();
  if (!exit_code) {
    return exit_code.error();
  }
  run.exit_code = *exit_code;
  // Whatever it left behind ends with it. What those processes had already written is kept; a
  // pipe that something outside the group still holds is let go.
  child.end();
  if (run.kept_open) {
    drain_outputs(child, run);
  }
  return run;
}

void note_kept_open(const CollectedRun& run, std::string_view step) {
  if (run.kept_open) {
    std::cerr << "note: " << kept_open_message(step) << std::endl;
  }
}

OwnedChild spawn_owned(const ChildCommand& command, std::string_view message,
                       harness::SourceLocation at) {
  Result<OwnedChild> child = OwnedChild::spawn(command);
  if (!child) {
    harness::fail_with_error(message, child.error(), at);
  }
  return std::move(child).value();
}

}  // namespace

fs::path cli_executable() {
  if (replacement_cli()) {
    return *replacement_cli();
  }
  return harness::path_from_utf8(configured_cli_path());
}

void replace_cli_executable_for_testing(std::optional<fs::path> program) {
  replacement_cli() = std::move(program);
}

std::string kept_open_message(std::string_view step) {
  return std::string(step) + " exited, but its output was still open " +
         duration_text(kExitedOutputGrace) + " later; the processes it left behind were ended";
}

std::string duration_text(std::chrono::milliseconds span) {
  const auto count = span.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

std::string run_limit_message(std::string_view step, std::chrono::milliseconds limit) {
  return std::string(step) + " did not end within " + duration_text(limit) + "; it was killed";
}

OwnedChild spawn_cli(const fs::path& home, const std::vector<std::string>& args,
                     const ExtraEnvironment& extra) {
  ChildCommand command = cli_command(home, args, StdinMode::Inherited);
  command.env.insert(command.env.end(), extra.begin(), extra.end());
  return spawn_owned(command, "spawn failed", at::kSpawnCli);
}

void run_send(const fs::path& home, std::string_view listener_name, std::string_view race_token,
              std::chrono::milliseconds limit) {
  OwnedChild child = spawn_owned(
      cli_command(home, {"send", std::string(listener_name), "racesender"}, StdinMode::Piped),
      "spawn send failed", at::kSpawnSend);
  std::optional<InputPipe> input = child->take_stdin();
  if (!input) {
    harness::fail_missing("deliver stdin missing", at::kSendStdin);
  }
  if (std::error_code error = input->write_all(std::string(race_token) + "\n")) {
    harness::fail_with_error("write to deliver stdin failed", error, at::kWriteToken);
  }
  input->close();
  Result<CollectedRun> run = collect(child, limit);
  if (!run) {
    harness::fail_with_error("wait send failed", run.error(), at::kWaitSend);
  }
  if (run->timed_out) {
    harness::raise_failure(run_limit_message("send", limit), at::kWaitSend);
  }
  note_kept_open(*run, "send");
  harness::check_eq_signed(
      run->exit_code, 0, "send must exit 0; stderr: " + harness::decode_utf8_lossy(run->output.err),
      at::kSendExitCode);
}

std::string hook_check_input(std::string_view session_id) {
  return R"({"session_id":")" + harness::json_escape(session_id) + R"("})";
}

HookCheckOutcome run_hook_check(const fs::path& home, std::string_view session_id,
                                std::chrono::milliseconds limit) {
  ChildCommand command = cli_command(home, {"hook-check"}, StdinMode::Piped);
  command.env.emplace_back("VESK_SESSION_ID", std::string(session_id));
  OwnedChild child = spawn_owned(command, "spawn hook-check failed", at::kSpawnHookCheck);
  InputPipe input = harness::unwrap(child->take_stdin(), at::kHookCheckStdin);
  if (std::error_code error = input.write_all(hook_check_input(session_id))) {
    harness::fail_unwrap_error(error, at::kWriteHookInput);
  }
  input.close();
  Result<CollectedRun> run = collect(child, limit);
  if (!run) {
    harness::fail_with_error("wait hook-check failed", run.error(), at::kWaitHookCheck);
  }
  if (run->timed_out) {
    harness::raise_failure(run_limit_message("hook-check", limit), at::kWaitHookCheck);
  }
  note_kept_open(*run, "hook-check");
  return {harness::decode_utf8_lossy(run->output.out), run->exit_code};
}

void run_stop(const fs::path& home, std::string_view listener_name,
              std::chrono::milliseconds limit) {
  Result<OwnedChild> child =
      OwnedChild::spawn(cli_command(home, {"stop", std::string(listener_name)}, StdinMode::Empty));
  if (!child) {
    return;
  }
  // Only the read can fail the test; the exit code and the wait's outcome are ignored, and so is
  // a stop that hangs, though the note tells why the run took that long.
  Result<CollectedRun> run = collect(*child, limit);
  if (run && run->timed_out) {
    std::cerr << "note: " << run_limit_message("stop", limit) << std::endl;
  }
  if (run) {
    note_kept_open(*run, "stop");
  }
}

}  // namespace race
