#include "race/cli_runner.h"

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

struct CollectedRun {
  int exit_code = -1;
  ChildOutput output;
};

// Closes the input, reads both outputs to their ends, then waits. A failure while reading is an
// unchecked step raised here; a failure of the wait is the caller's to report.
Result<CollectedRun> collect(ChildProcess& child) {
  ChildOutput output = harness::unwrap(child.read_outputs(), at::here());
  Result<int> exit_code = child.wait();
  if (!exit_code) {
    return exit_code.error();
  }
  return CollectedRun{*exit_code, std::move(output)};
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

ChildProcess spawn_cli(const fs::path& home, const std::vector<std::string>& args,
                       const ExtraEnvironment& extra) {
  ChildCommand command = cli_command(home, args, StdinMode::Inherited);
  command.env.insert(command.env.end(), extra.begin(), extra.end());
  Result<ChildProcess> child = ChildProcess::spawn(command);
  if (!child) {
    harness::fail_with_error("spawn failed", child.error(), at::kSpawnCli);
  }
  return std::move(child).value();
}

void run_send(const fs::path& home, std::string_view listener_name, std::string_view race_token) {
  Result<ChildProcess> child = ChildProcess::spawn(
      cli_command(home, {"send", std::string(listener_name), "racesender"}, StdinMode::Piped));
  if (!child) {
    harness::fail_with_error("spawn send failed", child.error(), at::kSpawnSend);
  }
  std::optional<InputPipe> input = child->take_stdin();
  if (!input) {
    harness::fail_missing("deliver stdin missing", at::kSendStdin);
  }
  if (std::error_code error = input->write_all(std::string(race_token) + "\n")) {
    harness::fail_with_error("write to deliver stdin failed", error, at::kWriteToken);
  }
  input->close();
  Result<CollectedRun> run = collect(*child);
  if (!run) {
    harness::fail_with_error("wait send failed", run.error(), at::kWaitSend);
  }
  harness::check_eq_signed(
      run->exit_code, 0, "send must exit 0; stderr: " + harness::decode_utf8_lossy(run->output.err),
      at::kSendExitCode);
}

std::string hook_check_input(std::string_view session_id) {
  return R"({"session_id":")" + harness::json_escape(session_id) + R"("})";
}

HookCheckOutcome run_hook_check(const fs::path& home, std::string_view session_id) {
  ChildCommand command = cli_command(home, {"hook-check"}, StdinMode::Piped);
  command.env.emplace_back("VESK_SESSION_ID", std::string(session_id));
  Result<ChildProcess> child = ChildProcess::spawn(command);
  if (!child) {
    harness::fail_with_error("spawn hook-check failed", child.error(), at::kSpawnHookCheck);
  }
  InputPipe input = harness::unwrap(child->take_stdin(), at::kHookCheckStdin);
  if (std::error_code error = input.write_all(hook_check_input(session_id))) {
    harness::fail_unwrap_error(error, at::kWriteHookInput);
  }
  input.close();
  Result<CollectedRun> run = collect(*child);
  if (!run) {
    harness::fail_with_error("wait hook-check failed", run.error(), at::kWaitHookCheck);
  }
  return {harness::decode_utf8_lossy(run->output.out), run->exit_code};
}

void run_stop(const fs::path& home, std::string_view listener_name) {
  Result<ChildProcess> child = ChildProcess::spawn(
      cli_command(home, {"stop", std::string(listener_name)}, StdinMode::Empty));
  if (child) {
    // Only the read can fail the test; the exit code and the wait's outcome are ignored.
    (void)collect(*child);
  }
}

}  // namespace race
