#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "reference_cli/atomic_file.h"
#include "reference_cli/commands.h"
#include "reference_cli/dir_watch.h"
#include "reference_cli/live_lock.h"
#include "reference_cli/mailbox.h"
#include "reference_cli/session_info.h"

namespace reference_cli {
namespace {

// `stop` probes the lock by taking it for a moment; a listener starting right then retries.
constexpr std::chrono::milliseconds kLockRetryTime{200};

std::optional<LiveLock> acquire_live_lock(const std::filesystem::path& lock_file) {
  const auto deadline = std::chrono::steady_clock::now() + kLockRetryTime;
  for (;;) {
    if (std::optional<LiveLock> lock = LiveLock::try_acquire(lock_file)) {
      return lock;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
}

std::int64_t unix_millis_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int listen_command(std::string_view name, const ListenOptions& options,
                   const StandardStreams& streams) {
  const std::optional<MailboxPaths> paths = resolve_mailbox(name);
  if (!paths) {
    return 1;
  }
  const std::string who = "listener " + shown(name);
  if (streams.output_closed) {
    return report_error(who + " cannot stream: standard output is closed");
  }
  if (!options.setup && !std::filesystem::is_directory(paths->dir)) {
    return report_error("unknown listener " + shown(name) +
                        " (start it with --setup to create it)");
  }
  if (const std::error_code error = create_mailbox(*paths)) {
    return report_error(who + " cannot create its mailbox: " + error.message());
  }
  // Take the lock before publishing, so that a second listener cannot replace the live one's
  // session in info.json.
  const std::optional<LiveLock> lock = acquire_live_lock(paths->lock);
  if (!lock) {
    return report_error(who + " is already running");
  }
  // Everything that can fail is set up before info.json is published: a hook check or a stop
  // that finds it may rely on a running listener. Watching starts before the first scan, so a
  // message that arrives after the scan still wakes us.
  DirWatch watch({paths->inbox, paths->dir});
  if (const std::error_code error = touch_private_file(paths->pulse)) {
    return report_error(who + " cannot touch its pulse file: " + error.message());
  }
  // A request already there was meant for an earlier listener; each stop writes a fresh one.
  const std::optional<std::string> stale_request = read_whole_file(paths->stop_request);
  const SessionInfo info{.session_id = new_session_id(),
                         .pid = current_process_id(),
                         .started_unix_ms = unix_millis_now()};
  if (const std::error_code error = publish_session_info(*paths, info)) {
    return report_error(who + " cannot publish info.json: " + error.message());
  }
  Consumer consumer(*paths, who);
  auto next_pulse = std::chrono::steady_clock::now() + options.pulse_interval;
  for (;;) {
    const std::optional<std::string> request = read_whole_file(paths->stop_request);
    if (request && request != stale_request) {
      break;
    }
    if (const std::optional<std::string> failure = consumer.deliver_pending()) {
      return report_error(who + " cannot deliver: " + *failure);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_pulse) {
      // A failed heartbeat only makes the listener look idle; it is not worth stopping for.
      (void)touch_private_file(paths->pulse);
      next_pulse = now + options.pulse_interval;
    }
    watch.wait(std::chrono::ceil<std::chrono::milliseconds>(next_pulse - now));
  }
  std::error_code ignored;
  std::filesystem::remove(paths->stop_request, ignored);
  return 0;
}

}  // namespace reference_cli
