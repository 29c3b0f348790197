#include "soak/launcher.h"

#include <algorithm>
#include <thread>

#include "race/child_process.h"
#include "soak/race_command.h"
#include "soak/termination.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// How often a run looks at its cancel flag while waiting for output.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// A race prints a few kilobytes; this much means something else is running.
constexpr std::size_t kMaxOutputBytes = std::size_t{64} * 1024 * 1024;

std::string seconds_text(std::chrono::milliseconds span) {
  const auto whole = span.count() / 1000;
  const auto rest = span.count() % 1000;
  return std::to_string(whole) + (rest == 0 ? "" : "." + std::to_string(rest)) + " s";
}

}  // namespace

FinishedRun run_once(const LaunchSettings& settings, const RunRequest& request,
                     const std::atomic<bool>& cancel) {
  FinishedRun record;
  record.number = request.number;
  record.hook_delay_ms = request.hook_delay_ms;
  const Clock::time_point start = Clock::now();
  race::Result<race::ChildProcess> spawned =
      race::ChildProcess::spawn(race_command(settings.exe, request));
  if (!spawned) {
    record.detail = "cannot start " + settings.exe.string() + ": " + spawned.error().message();
    return record;
  }
  race::ChildProcess& child = *spawned;

  const Clock::time_point deadline = start + settings.timeout;
  std::optional<Clock::time_point> kill_at;
  bool cancelled = false;
  std::string stop_reason;
  race::ChildOutput output;
  bool pipes_open = true;
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool too_much = output.out.size() + output.err.size() > kMaxOutputBytes;
    if (!kill_at && (cancel.load() || now >= deadline || too_much)) {
      cancelled = cancel.load();
      stop_reason = too_much ? "printed more than 64 MiB"
                             : "timed out after " + seconds_text(settings.timeout);
      // A child that cannot be asked is killed at once.
      kill_at = request_termination(child.id()) ? now : now + settings.grace;
    }
    if (kill_at && now >= *kill_at) {
      // Its output is not read any further: whatever still holds the pipes is no concern.
      child.kill();
      break;
    }
    // Once the child has been asked to stop, only the grace period counts.
    const Clock::time_point until = std::min(now + kPollInterval, kill_at.value_or(deadline));
    if (pipes_open) {
      race::Result<bool> more = child.read_some_outputs(output, until);
      if (!more) {
        stop_reason = "reading its output failed: " + more.error().message();
        child.kill();
        break;
      }
      pipes_open = *more;
      continue;
    }
    race::Result<bool> ended = child.try_wait();
    if (!ended || *ended) {
      break;
    }
    // The outputs have ended, so the child is on its way out.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  race::Result<int> code = child.wait();
  record.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code && *code >= 0) {
    record.exit_code = *code;
  }
  record.out = std::move(output.out);
  record.err = std::move(output.err);

  if (cancelled) {
    record.cancelled = true;
    return record;
  }
  if (!stop_reason.empty()) {
    record.detail = stop_reason;
    return record;
  }
  const Verdict verdict = classify_run({record.exit_code, record.out, record.err});
  record.outcome = verdict.outcome;
  record.detail = verdict.detail;
  record.captured = verdict.captured;
  return record;
}

}  // namespace soak
