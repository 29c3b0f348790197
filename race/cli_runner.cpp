#include "race/cli_runner.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "harness/base/text.h"
#include "harness/base/utf8_path.h"
#include "harness/platform/environment.h"
#include "harness/runtime/failure.h"
#include "process/bounded_thread.h"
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

process::ChildCommand cli_command(const fs::path& home, std::vector<std::string> args,
                                  process::StdinMode stdin_mode) {
  process::ChildCommand command;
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
  // Reading the outputs failed; the child's group was killed and reaped.
  std::error_code read_error;
  bool timed_out = false;  // the limit passed first; the child's group was killed and reaped
  // It exited, but its outputs were still open (kExitedOutputGrace later, unless it lingers).
  bool kept_open = false;
  int exit_code = -1;
  process::ChildOutput output;
};

// What becomes of outputs still open when the child itself has exited.
enum class OpenOutputs {
  // Read for kExitedOutputGrace more, then let go as the group is ended.
  Grace,
  // Left open, with the group, for the caller to read on.
  Linger,
};

// Reads both outputs until they end, or until the child itself exited (and the grace, if any,
// passed); false when `deadline` passed first.
harness::Result<bool> read_until_outputs_end(process::OwnedChild& child, CollectedRun& run,
                                             Clock::time_point deadline, OpenOutputs open_outputs) {
  std::optional<Clock::time_point> outputs_due;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (!outputs_due) {
      harness::Result<bool> ended = child->try_wait();
      if (!ended) {
        return ended.error();
      }
      if (*ended) {
        outputs_due = open_outputs == OpenOutputs::Grace ? now + kExitedOutputGrace : now;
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
    harness::Result<bool> open = child->read_some_outputs(run.output, until);
    if (!open) {
      run.read_error = open.error();
      return true;
    }
    if (!*open) {
      return true;
    }
  }
}

// Takes in what is already in the pipes, without waiting for more.
void drain_outputs(process::OwnedChild& child, CollectedRun& run) {
  for (;;) {
    const std::size_t before = run.output.out.size() + run.output.err.size();
    harness::Result<bool> open = child->read_some_outputs(run.output, Clock::now());
    if (!open || !*open || run.output.out.size() + run.output.err.size() == before) {
      return;
    }
  }
}

// Closes the input, reads both outputs and waits for the child, all within `limit`, then ends its
// group (unless its outputs linger, still open). Raises nothing, so that it may run on a thread of
// its own: a failure while reading, a failure of the wait and the limit passing are the caller's
// to report.
harness::Result<CollectedRun> collect(process::OwnedChild& child, std::chrono::milliseconds limit,
                                      OpenOutputs open_outputs) {
  const Clock::time_point deadline = Clock::now() + limit;
  (void)child->take_stdin();
  CollectedRun run;
  harness::Result<bool> in_time = read_until_outputs_end(child, run, deadline, open_outputs);
  if (in_time && run.read_error) {
    child.end();
    return run;
  }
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
  harness::Result<int> exit_code = child->wait();
  if (!exit_code) {
    return exit_code.error();
  }
  run.exit_code = *exit_code;
  if (run.kept_open && open_outputs == OpenOutputs::Linger) {
    drain_outputs(child, run);
    return run;
  }
  // Whatever it left behind ends with it. What those processes had already written is kept; a
  // pipe that something outside the group still holds is let go.
  child.end();
  if (run.kept_open) {
    drain_outputs(child, run);
  }
  return run;
}

// Hands outputs still open over to `leftovers`; without it, the group ends now.
void keep_lingering(process::OwnedChild& child, CollectedRun& run,
                    std::optional<LingeringOutputs>* into) {
  if (!run.kept_open || into == nullptr) {
    child.end();
    return;
  }
  into->emplace(std::move(child), run.output);
}

// A failing step's own account of why (a traceback, an error line) is on its standard error.
void note_stderr(const CollectedRun& run, std::string_view step) {
  if (!run.output.err.empty()) {
    std::cerr << stderr_note(step, run.output.err) << std::flush;
  }
}

void note_kept_open(const CollectedRun& run, std::string_view step) {
  if (run.kept_open) {
    std::cerr << "note: " << kept_open_message(step) << std::endl;
  }
}

// A failure while reading a collected child's outputs is an unchecked step, for every run.
void check_read(const CollectedRun& run) {
  if (run.read_error) {
    harness::fail_unwrap_error(run.read_error, at::here());
  }
}

// Raises the send's failures, in the order of its steps.
void judge_send(const harness::Result<CollectedRun>& run, std::chrono::milliseconds limit) {
  if (!run) {
    harness::fail_with_error("wait send failed", run.error(), at::kWaitSend);
  }
  check_read(*run);
  if (run->timed_out) {
    note_stderr(*run, "send");
    harness::raise_failure(run_limit_message("send", limit), at::kWaitSend);
  }
  harness::check_eq_signed(
      run->exit_code, 0, "send must exit 0; stderr: " + harness::decode_utf8_lossy(run->output.err),
      at::kSendExitCode);
}

HookCheckOutcome judge_hook_check(const harness::Result<CollectedRun>& run,
                                  std::chrono::milliseconds limit) {
  if (!run) {
    harness::fail_with_error("wait hook-check failed", run.error(), at::kWaitHookCheck);
  }
  check_read(*run);
  if (run->timed_out) {
    note_stderr(*run, "hook-check");
    harness::raise_failure(run_limit_message("hook-check", limit), at::kWaitHookCheck);
  }
  if (run->exit_code != 0) {
    note_stderr(*run, "hook-check");
  }
  return {harness::decode_utf8_lossy(run->output.out), run->exit_code};
}

// Collects a child on a thread of its own while the caller goes on. The thread owns the child and
// the outcome, so that a thread given up on never touches what the caller has let go.
class CollectInBackground {
 public:
  CollectInBackground(process::OwnedChild child, std::chrono::milliseconds limit)
      : state_(std::make_shared<State>(std::move(child))),
        due_(Clock::now() + limit + kExitedOutputGrace + kReaperSlack),
        thread_(harness::unwrap(process::BoundedThread::start([state = state_, limit] {
                                  state->outcome =
                                      collect(state->child, limit, OpenOutputs::Linger);
                                }),
                                at::here())) {}

  // The collect bounds itself, so the join ends in time; should it not, the run counts as one
  // whose wait failed.
  harness::Result<CollectedRun> join() {
    if (!thread_.join_until(due_)) {
      return std::make_error_code(std::errc::timed_out);
    }
    joined_ = true;
    return std::move(state_->outcome);
  }

  // The child, once joined; only then is the thread done with it.
  process::OwnedChild* child() { return joined_ ? &state_->child : nullptr; }

 private:
  struct State {
    explicit State(process::OwnedChild child) : child(std::move(child)) {}
    process::OwnedChild child;
    harness::Result<CollectedRun> outcome = std::make_error_code(std::errc::timed_out);
  };
  // Beyond the collect's own bounds: killing and reaping the child's group.
  static constexpr std::chrono::seconds kReaperSlack{5};

  std::shared_ptr<State> state_;
  Clock::time_point due_;
  process::BoundedThread thread_;
  bool joined_ = false;
};

// Collects `child`, handing outputs still open over to `into` when it exited without error.
harness::Result<CollectedRun> collect_lingering(process::OwnedChild& child,
                                                std::chrono::milliseconds limit,
                                                std::optional<LingeringOutputs>* into) {
  harness::Result<CollectedRun> run = collect(child, limit, OpenOutputs::Linger);
  if (run) {
    keep_lingering(child, *run, into);
  }
  return run;
}

process::OwnedChild spawn_owned(const process::ChildCommand& command, std::string_view message,
                                harness::SourceLocation at) {
  harness::Result<process::OwnedChild> child = process::OwnedChild::spawn(command);
  if (!child) {
    std::cerr << "note: could not start " << harness::path_to_utf8(command.program) << std::endl;
    harness::fail_with_error(message, child.error(), at);
  }
  return std::move(child).value();
}

}  // namespace

struct LingeringOutputs::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  process::ChildOutput output;
  int open = 0;  // readers not yet at their end
};

LingeringOutputs::LingeringOutputs(process::OwnedChild child, process::ChildOutput so_far)
    : child_(std::move(child)), shared_(std::make_shared<Shared>()) {
  shared_->output = std::move(so_far);
  std::array<std::pair<std::optional<process::OutputPipe>, std::string process::ChildOutput::*>, 2>
      pipes{{
          {child_->take_stdout(), &process::ChildOutput::out},
          {child_->take_stderr(), &process::ChildOutput::err},
      }};
  for (auto& [pipe, text] : pipes) {
    if (!pipe) {
      continue;
    }
    {
      const std::lock_guard lock(shared_->mutex);
      ++shared_->open;
    }
    auto owned = std::make_shared<process::OutputPipe>(std::move(*pipe));
    // Left detached: it ends as the pipe does, which ending the group (and what the race
    // adopted) brings about.
    (void)harness::unwrap(process::BoundedThread::start([shared = shared_, owned, text = text] {
                            std::vector<char> chunk(8192);
                            for (;;) {
                              const harness::Result<std::size_t> got = owned->read(chunk);
                              const std::lock_guard lock(shared->mutex);
                              if (!got || *got == 0) {
                                --shared->open;
                                shared->changed.notify_all();
                                return;
                              }
                              (shared->output.*text).append(chunk.data(), *got);
                            }
                          }),
                          at::here());
  }
}

LingeringOutputs::~LingeringOutputs() = default;

bool LingeringOutputs::wait_for_end(Clock::time_point deadline) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_until(lock, deadline, [&] { return shared_->open == 0; });
}

void LingeringOutputs::end_group() {
  child_.end();
}

process::ChildOutput LingeringOutputs::output(Clock::time_point deadline) {
  (void)wait_for_end(deadline);
  const std::lock_guard lock(shared_->mutex);
  return shared_->output;
}

fs::path cli_executable() {
  if (replacement_cli()) {
    return *replacement_cli();
  }
  return cli_executable_from(harness::process_environment()(kCliVariable));
}

fs::path cli_executable_from(const std::optional<std::string>& value) {
  if (!value) {
    return harness::path_from_utf8(configured_cli_path());
  }
  fs::path chosen = harness::path_from_utf8(*value);
  if (!chosen.is_absolute()) {
    harness::fatal(std::string(kCliVariable) + " is `" + *value + "`, should be an absolute path.");
  }
  return chosen;
}

void replace_cli_executable_for_testing(std::optional<fs::path> program) {
  replacement_cli() = std::move(program);
}

std::string kept_open_message(std::string_view step) {
  return std::string(step) + " exited, but its output was still open " +
         duration_text(kExitedOutputGrace) + " later; the processes it left behind were ended";
}

std::string escaped_processes_note(const std::vector<std::int64_t>& ids) {
  constexpr std::size_t kIdsShown = 10;
  std::string note = "ended " + std::to_string(ids.size()) +
                     (ids.size() == 1 ? " process that" : " processes that") +
                     " had left the CLI's process groups:";
  for (std::size_t i = 0; i < ids.size() && i < kIdsShown; ++i) {
    note += (i == 0 ? " " : ", ") + std::to_string(ids[i]);
  }
  return ids.size() > kIdsShown ? note + ", ..." : note;
}

void end_escaped_processes() {
  const std::vector<std::int64_t> ended = process::end_adopted_processes();
  if (!ended.empty()) {
    std::cerr << "note: " << escaped_processes_note(ended) << std::endl;
  }
}

std::string stderr_note(std::string_view step, std::string_view err) {
  std::string note = "note: " + std::string(step) + "'s standard error";
  if (err.size() > kStderrNoteLimit) {
    err.remove_prefix(err.size() - kStderrNoteLimit);
    // Starts at a whole character, not inside one.
    while (!err.empty() && (static_cast<unsigned char>(err.front()) & 0xC0) == 0x80) {
      err.remove_prefix(1);
    }
    note += ", its last " + std::to_string(kStderrNoteLimit / 1024) + " KiB";
  }
  note += ":\n" + harness::decode_utf8_lossy(err);
  if (!note.ends_with('\n')) {
    note += '\n';
  }
  return note;
}

std::string duration_text(std::chrono::milliseconds span) {
  const auto count = span.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

std::string run_limit_message(std::string_view step, std::chrono::milliseconds limit) {
  return std::string(step) + " did not end within " + duration_text(limit) + "; it was killed";
}

process::OwnedChild spawn_cli(const fs::path& home, const std::vector<std::string>& args,
                              const ExtraEnvironment& extra) {
  process::ChildCommand command = cli_command(home, args, process::StdinMode::Inherited);
  command.env.insert(command.env.end(), extra.begin(), extra.end());
  return spawn_owned(command, "spawn failed", at::kSpawnCli);
}

StartedRun start_send(const fs::path& home, std::string_view listener_name,
                      std::string_view race_token) {
  process::OwnedChild child =
      spawn_owned(cli_command(home, {"send", std::string(listener_name), "racesender"},
                              process::StdinMode::Piped),
                  "spawn send failed", at::kSpawnSend);
  std::optional<process::InputPipe> input = child->take_stdin();
  if (!input) {
    harness::fail_missing("deliver stdin missing", at::kSendStdin);
  }
  if (std::error_code error = input->write_all(std::string(race_token) + "\n")) {
    harness::fail_with_error("write to deliver stdin failed", error, at::kWriteToken);
  }
  input->close();
  return StartedRun{std::move(child)};
}

void finish_send(StartedRun& send, std::chrono::milliseconds limit, Leftovers* leftovers) {
  judge_send(collect_lingering(send.child, limit, leftovers ? &leftovers->send : nullptr), limit);
}

void run_send(const fs::path& home, std::string_view listener_name, std::string_view race_token,
              std::chrono::milliseconds limit, Leftovers* leftovers) {
  StartedRun send = start_send(home, listener_name, race_token);
  finish_send(send, limit, leftovers);
}

std::string hook_check_input(std::string_view session_id) {
  return R"({"session_id":")" + harness::json_escape(session_id) + R"("})";
}

StartedRun start_hook_check(const fs::path& home, std::string_view session_id) {
  process::ChildCommand command = cli_command(home, {"hook-check"}, process::StdinMode::Piped);
  command.env.emplace_back("VESK_SESSION_ID", std::string(session_id));
  process::OwnedChild child = spawn_owned(command, "spawn hook-check failed", at::kSpawnHookCheck);
  process::InputPipe input = harness::unwrap(child->take_stdin(), at::kHookCheckStdin);
  if (std::error_code error = input.write_all(hook_check_input(session_id))) {
    harness::fail_unwrap_error(error, at::kWriteHookInput);
  }
  input.close();
  return StartedRun{std::move(child)};
}

HookCheckOutcome finish_hook_check(StartedRun& hook, std::chrono::milliseconds limit,
                                   Leftovers* leftovers) {
  return judge_hook_check(
      collect_lingering(hook.child, limit, leftovers ? &leftovers->hook : nullptr), limit);
}

HookCheckOutcome run_hook_check(const fs::path& home, std::string_view session_id,
                                std::chrono::milliseconds limit, Leftovers* leftovers) {
  StartedRun hook = start_hook_check(home, session_id);
  return finish_hook_check(hook, limit, leftovers);
}

HookCheckOutcome run_send_and_hook_check(const fs::path& home, std::string_view listener_name,
                                         std::string_view race_token, std::string_view session_id,
                                         std::chrono::milliseconds offset,
                                         std::chrono::milliseconds limit, Leftovers* leftovers) {
  const Clock::time_point first_start = Clock::now();
  std::optional<StartedRun> send;
  std::optional<StartedRun> hook;
  if (offset.count() >= 0) {
    send.emplace(start_send(home, listener_name, race_token));
    std::this_thread::sleep_until(first_start + offset);
    hook.emplace(start_hook_check(home, session_id));
  } else {
    hook.emplace(start_hook_check(home, session_id));
    std::this_thread::sleep_until(first_start - offset);
    send.emplace(start_send(home, listener_name, race_token));
  }
  // Both are read at once, so that neither waits on a full pipe while the other is collected.
  CollectInBackground hook_run(std::move(hook->child), limit);
  const harness::Result<CollectedRun> send_run =
      collect_lingering(send->child, limit, leftovers ? &leftovers->send : nullptr);
  harness::Result<CollectedRun> hook_outcome = hook_run.join();
  if (hook_outcome && hook_run.child() != nullptr) {
    keep_lingering(*hook_run.child(), *hook_outcome, leftovers ? &leftovers->hook : nullptr);
  }
  judge_send(send_run, limit);
  return judge_hook_check(hook_outcome, limit);
}

void run_stop(const fs::path& home, std::string_view listener_name,
              std::chrono::milliseconds limit) {
  harness::Result<process::OwnedChild> child = process::OwnedChild::spawn(
      cli_command(home, {"stop", std::string(listener_name)}, process::StdinMode::Empty));
  if (!child) {
    return;
  }
  // Only the read can fail the test; the exit code and the wait's outcome are ignored, and so is
  // a stop that hangs, though the note tells why the run took that long.
  harness::Result<CollectedRun> run = collect(*child, limit, OpenOutputs::Grace);
  if (run) {
    check_read(*run);
  }
  if (run && run->timed_out) {
    std::cerr << "note: " << run_limit_message("stop", limit) << std::endl;
  }
  if (run) {
    note_kept_open(*run, "stop");
  }
}

}  // namespace race
