/*
 * Delivers a session's waiting messages once: the hook input or the environment gives a session
 * id, the id leads to a listener, and a Consumer on that listener's mailbox prints what is
 * pending. A step that finds nothing to go on reports why and ends the command with status 0.
 * Nothing is claimed before the last step, so an earlier failure leaves the mailbox untouched.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "reference_cli/commands.h"
#include "reference_cli/mailbox.h"
#include "reference_cli/session_info.h"

namespace reference_cli {
namespace {

// The hook input, or nothing (reported) when it is longer than the limit; reading stops there.
std::optional<std::string> read_hook_input() {
  std::string bytes;
  char chunk[4096];
  std::size_t count;
  // Reads at most one byte past the limit, enough to tell an oversized input from one that just
  // fits: with 1048576 bytes held, the next read asks for 1 more, and getting it ends the loop.
  while (bytes.size() <= kMaxHookInputBytes &&
         (count = std::fread(
              chunk, 1, std::min(sizeof chunk, kMaxHookInputBytes + 1 - bytes.size()), stdin)) >
             0) {
    bytes.append(chunk, count);
  }
  if (bytes.size() > kMaxHookInputBytes) {
    report_error("hook-check: hook input is larger than 1 MiB (1048576 bytes)");
    return std::nullopt;
  }
  return bytes;
}

// The session named by the hook input, or by VESK_SESSION_ID when the input is blank; nothing,
// with the reason reported, when neither names one.
std::optional<std::string> hook_session_id() {
  const std::optional<std::string> input = read_hook_input();
  if (!input) {
    return std::nullopt;
  }
  if (input->find_first_not_of(" \t\r\n") == std::string::npos) {
    const char* fallback = std::getenv("VESK_SESSION_ID");
    // A variable set to an empty string counts as unset.
    if (fallback == nullptr || *fallback == '\0') {
      report_error("hook-check: no hook input on standard input and VESK_SESSION_ID is not set");
      return std::nullopt;
    }
    return fallback;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
  const nlohmann::json document = nlohmann::json::parse(*input, nullptr, false);
  if (document.is_discarded()) {
    report_error("hook-check: hook input is not valid JSON");
    return std::nullopt;
  }
  // An array, number or other non-object takes the same path as a missing field.
  const auto member = document.is_object() ? document.find("session_id") : document.end();
  if (member == document.end() || !member->is_string() || member->get<std::string>().empty()) {
    report_error("hook-check: hook input has no text field \"session_id\"");
    return std::nullopt;
  }
  return member->get<std::string>();
}

}  // namespace

int hook_check_command(const StandardStreams& streams) {
  // Whatever it claimed would be printed to nowhere.
  if (streams.output_closed) {
    return report_error("hook-check: standard output is closed; nothing delivered", 0);
  }
  const std::optional<std::string> session_id = hook_session_id();
  if (!session_id) {
    return 0;
  }
  const std::optional<std::filesystem::path> root = state_root();
  if (!root) {
    return report_error("hook-check: cannot find the state directory: set ZEB_HOME or HOME", 0);
  }
  const std::optional<std::string> listener = find_listener_by_session(*root, *session_id);
  if (!listener) {
    return report_error("hook-check: no listener has session " + shown(*session_id), 0);
  }
  // A running listener may be consuming the same mailbox; the claiming rename decides which of
  // them prints a message.
  Consumer consumer(mailbox_paths(*root, *listener), "hook-check");
  if (const std::optional<std::string> failure = consumer.deliver_pending()) {
    return report_error("hook-check: cannot deliver: " + *failure, 0);
  }
  return 0;
}

}  // namespace reference_cli
