#include <filesystem>
#include <string>
#include <thread>

#include "reference_cli/atomic_file.h"
#include "reference_cli/commands.h"
#include "reference_cli/live_lock.h"

namespace reference_cli {
namespace {

constexpr std::chrono::seconds kStopTimeout{5};
constexpr std::chrono::milliseconds kLockPollInterval{1};
// A listener takes what it finds on starting as meant for an earlier one; a request that landed
// in that instant is renewed after this long.
constexpr std::chrono::milliseconds kRenewInterval{500};

}  // namespace

int stop_command(std::string_view name) {
  const std::optional<MailboxPaths> paths = resolve_mailbox(name);
  if (!paths) {
    return 1;
  }
  const std::string who = "listener " + shown(name);
  if (!std::filesystem::is_directory(paths->dir)) {
    return report_error("unknown listener " + shown(name));
  }
  if (!is_lock_held(paths->lock)) {
    report_error(who + " is not running", 0);
    return 0;
  }
  // Each request holds a fresh unique text, which is how the listener tells it from a request
  // left over from before it started; no other state of the listener needs to be readable.
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  auto renew_at = std::chrono::steady_clock::now();
  while (is_lock_held(paths->lock)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return report_error(who + " did not stop within 5 s");
    }
    if (now >= renew_at) {
      if (const std::error_code error =
              write_file_atomically(paths->staging, paths->stop_request, unique_file_name())) {
        return report_error("cannot ask " + who + " to stop: " + error.message());
      }
      renew_at = now + kRenewInterval;
    }
    std::this_thread::sleep_for(kLockPollInterval);
  }
  return 0;
}

}  // namespace reference_cli
