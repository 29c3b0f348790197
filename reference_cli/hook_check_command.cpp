#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "reference_cli/commands.h"
#include "reference_cli/mailbox.h"
#include "reference_cli/session_info.h"

namespace reference_cli {
namespace {

std::string read_standard_input() {
  std::string bytes;
  char chunk[4096];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
    bytes.append(chunk, count);
  }
  return bytes;
}

// The session named by the hook input, or by VESK_SESSION_ID when the input is blank; nothing,
// with the reason reported, when neither names one.
std::optional<std::string> hook_session_id() {
  const std::string input = read_standard_input();
  if (input.find_first_not_of(" \t\r\n") == std::string::npos) {
    const char* fallback = std::getenv("VESK_SESSION_ID");
    if (fallback == nullptr || *fallback == '\0') {
      report_error("hook-check: no hook input on standard input and VESK_SESSION_ID is not set");
      return std::nullopt;
    }
    return fallback;
  }
  const nlohmann::json document = nlohmann::json::parse(input, nullptr, false);
  if (document.is_discarded()) {
    report_error("hook-check: hook input is not valid JSON");
    return std::nullopt;
  }
  const auto member = document.is_object() ? document.find("session_id") : document.end();
  if (member == document.end() || !member->is_string() || member->get<std::string>().empty()) {
    report_error("hook-check: hook input has no text field \"session_id\"");
    return std::nullopt;
  }
  return member->get<std::string>();
}

}  // namespace

int hook_check_command() {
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
    return report_error("hook-check: no listener has session \"" + *session_id + "\"", 0);
  }
  if (const std::error_code error = deliver_pending(mailbox_paths(*root, *listener), stdout)) {
    return report_error("hook-check: cannot deliver: " + error.message(), 0);
  }
  return 0;
}

}  // namespace reference_cli
