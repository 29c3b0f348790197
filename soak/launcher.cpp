#include "soak/launcher.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "process/child_process.h"
#include "soak/termination.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// How often a run looks at its cancel flag while waiting for output. Each look wakes a thread of
// every run under way, which at 50 ms cost the soak half of its own processor time.
constexpr auto kPollInterval = std::chrono::milliseconds(250);
// A race prints a few kilobytes; this much means something else is running.
constexpr std::size_t kMaxOutputBytes = std::size_t{64} * 1024 * 1024;

bool has_ended(process::ChildProcess& child) {
  const harness::Result<bool> ended = child.try_wait();
  return ended && *ended;
}

// What an ended child left in its pipes, read until they end or until `until`: whatever else
// still holds them is no concern of its verdict. Empty, or why reading failed.
std::string read_what_is_left(process::ChildProcess& child, Clock::time_point until,
                              process::ChildOutput& output) {
  while (Clock::now() < until) {
    harness::Result<bool> more = child.read_some_outputs(output, until);
    if (!more) {
      return "reading its output failed: " + more.error().message();
    }
    if (!*more) {
      break;
    }
  }
  return "";
}

// Reads the child's outputs until it has ended, or stops it. Empty when the child ended by
// itself or was cancelled; otherwise why the soak stopped it, which is the run's verdict.
std::string watch(process::ChildProcess& child, const LaunchSettings& settings,
                  Clock::time_point start, const std::atomic<bool>& cancel,
                  process::ChildOutput& output) {
  const Clock::time_point deadline = start + settings.timeout;
  std::optional<Clock::time_point> kill_at;
  std::string stop_reason;
  bool pipes_open = true;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool too_much = output.out.size() + output.err.size() > kMaxOutputBytes;
    if (!kill_at && (cancel.load() || now >= deadline || too_much)) {
      // Past the deadline, a child that has ended finished in time, however late this look came
      // (the soak may have been suspended): the timeout judges only a child still running.
      if (!cancel.load() && !too_much && has_ended(child)) {
        return read_what_is_left(child, now + settings.grace, output);
      }
      stop_reason = cancel.load() ? ""
                    : too_much    ? "printed more than 64 MiB"
                                  : "timed out after " + seconds_text(settings.timeout);
      // A child that cannot be asked is killed at once.
      kill_at = request_termination(child.id()) ? now : now + settings.grace;
    }
    if (kill_at && now >= *kill_at) {
      // Its output is not read any further: whatever still holds the pipes is no concern.
      child.kill();
      return stop_reason;
    }
    // Once the child has been asked to stop, only the grace period counts.
    const Clock::time_point until = std::min(now + kPollInterval, kill_at.value_or(deadline));
    if (pipes_open) {
      harness::Result<bool> more = child.read_some_outputs(output, until);
      if (!more) {
        child.kill();
        return "reading its output failed: " + more.error().message();
      }
      pipes_open = *more;
      continue;
    }
    harness::Result<bool> ended = child.try_wait();
    if (!ended || *ended) {
      return stop_reason;
    }
    // The outputs have ended, so the child is on its way out.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

std::string seconds_text(std::chrono::milliseconds span) {
  std::string text = std::to_string(span.count() / 1000);
  if (auto rest = span.count() % 1000; rest != 0) {
    std::string decimals = std::to_string(1000 + rest).substr(1);
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += "." + decimals;
  }
  return text + " s";
}

FinishedRun run_once(const LaunchSettings& settings, const RunRequest& request,
                     const std::atomic<bool>& cancel) {
  FinishedRun record;
  record.number = request.number;
  record.hook_delay_ms = request.hook_delay_ms;
  record.hook_timing = request.hook_timing;
  const Clock::time_point start = Clock::now();
  harness::Result<process::ChildProcess> spawned =
      process::ChildProcess::spawn(race_command(settings.race, request));
  if (!spawned) {
    record.detail = "cannot start " + settings.race.exe.string() + ": " + spawned.error().message();
    return record;
  }
  process::ChildProcess& child = *spawned;
  process::ChildOutput output;
  const std::string stop_reason = watch(child, settings, start, cancel, output);
  harness::Result<int> code = child.wait();
  // Whatever the child started in its group ends with it, and so does what it left behind
  // elsewhere: a run's orphans are this process's once the run has ended.
  child.kill();
  (void)process::end_adopted_processes();
  record.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code && *code >= 0) {
    record.exit_code = *code;
  }
  record.out = std::move(output.out);
  record.err = std::move(output.err);
  if (!stop_reason.empty()) {
    record.detail = stop_reason;
    return record;
  }
  Verdict verdict = classify_run({record.exit_code, record.out, record.err});
  record.outcome = verdict.outcome;
  record.detail = std::move(verdict.detail);
  record.captured = std::move(verdict.captured);
  return record;
}

}  // namespace soak
