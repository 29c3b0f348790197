#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "reference_cli/atomic_file.h"
#include "reference_cli/commands.h"
#include "reference_cli/dir_watch.h"
#include "reference_cli/live_lock.h"
#include "reference_cli/mailbox.h"
#include "reference_cli/platform.h"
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

// The heartbeat only changes the pulse file's time; it never writes to standard output.
void touch_pulse(const std::filesystem::path& pulse) {
  std::ofstream(pulse, std::ios::app).close();
  std::error_code ignored;
  std::filesystem::last_write_time(pulse, std::filesystem::file_time_type::clock::now(), ignored);
}

bool stop_requested(const MailboxPaths& paths, const std::string& session_id) {
  return read_whole_file(paths.stop_request) == session_id;
}

}  // namespace

int listen_command(std::string_view name, const ListenOptions& options) {
  const std::optional<MailboxPaths> paths = resolve_mailbox(name);
  if (!paths) {
    return 1;
  }
  const std::string quoted = "\"" + std::string(name) + "\"";
  if (!options.setup && !std::filesystem::is_directory(paths->dir)) {
    return report_error("unknown listener " + quoted + " (start it with --setup to create it)");
  }
  create_mailbox(*paths);
  // Take the lock before publishing, so that a second listener cannot replace the live one's
  // session in info.json.
  const std::optional<LiveLock> lock = acquire_live_lock(paths->lock);
  if (!lock) {
    return report_error("listener " + quoted + " is already running");
  }
  const SessionInfo info{.session_id = new_session_id(),
                         .pid = current_process_id(),
                         .started_unix_ms = unix_millis_now()};
  if (const std::error_code error = publish_session_info(*paths, info)) {
    return report_error("cannot publish info.json: " + error.message());
  }
  // Watch before the first scan: a message that arrives after the scan still wakes us.
  DirWatch watch({paths->inbox, paths->dir});
  touch_pulse(paths->pulse);
  auto next_pulse = std::chrono::steady_clock::now() + options.pulse_interval;
  while (!stop_requested(*paths, info.session_id)) {
    if (const std::error_code error = deliver_pending(*paths, stdout)) {
      return report_error("listener " + quoted + " cannot deliver: " + error.message());
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_pulse) {
      touch_pulse(paths->pulse);
      next_pulse = now + options.pulse_interval;
    }
    watch.wait(std::chrono::ceil<std::chrono::milliseconds>(next_pulse - now));
  }
  std::error_code ignored;
  std::filesystem::remove(paths->stop_request, ignored);
  return 0;
}

}  // namespace reference_cli
