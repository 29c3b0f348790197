#include <filesystem>
#include <string>
#include <thread>

#include "reference_cli/atomic_file.h"
#include "reference_cli/commands.h"
#include "reference_cli/live_lock.h"
#include "reference_cli/session_info.h"

namespace reference_cli {
namespace {

constexpr std::chrono::seconds kStopTimeout{5};
constexpr std::chrono::milliseconds kLockPollInterval{1};

}  // namespace

int stop_command(std::string_view name) {
  const std::optional<MailboxPaths> paths = resolve_mailbox(name);
  if (!paths) {
    return 1;
  }
  const std::string quoted = "\"" + std::string(name) + "\"";
  if (!std::filesystem::is_directory(paths->dir)) {
    return report_error("unknown listener " + quoted);
  }
  if (!is_lock_held(paths->lock)) {
    report_error("listener " + quoted + " is not running", 0);
    return 0;
  }
  // The request names the session, so that a listener started later does not take it as its own.
  const std::optional<std::string> session_id = read_session_id(paths->info);
  if (!session_id) {
    return report_error("listener " + quoted + " has no readable info.json");
  }
  if (const std::error_code error =
          write_file_atomically(paths->staging, paths->stop_request, *session_id)) {
    return report_error("cannot ask listener " + quoted + " to stop: " + error.message());
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (is_lock_held(paths->lock)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return report_error("listener " + quoted + " did not stop within 5 s");
    }
    std::this_thread::sleep_for(kLockPollInterval);
  }
  return 0;
}

}  // namespace reference_cli
