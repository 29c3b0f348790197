#include <cstdio>
#include <string>

#include "reference_cli/commands.h"

namespace reference_cli {

int report_error(std::string_view message, int status) {
  std::string line = "vesk: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  return status;
}

std::optional<MailboxPaths> resolve_mailbox(std::string_view name) {
  if (const std::optional<std::string> problem = listener_name_problem(name)) {
    report_error("invalid listener name \"" + std::string(name) + "\": " + *problem);
    return std::nullopt;
  }
  const std::optional<std::filesystem::path> root = state_root();
  if (!root) {
    report_error("cannot find the state directory: set ZEB_HOME or HOME");
    return std::nullopt;
  }
  return mailbox_paths(*root, name);
}

}  // namespace reference_cli
