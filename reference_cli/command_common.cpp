/*
 * Checks the name before looking up the state root, so a bad name is reported as such even when no
 * root can be found, and each failure writes its own error line.
 */
#include <string>

#include "reference_cli/commands.h"

namespace reference_cli {

std::optional<MailboxPaths> resolve_mailbox(std::string_view name) {
  if (const std::optional<std::string> problem = listener_name_problem(name)) {
    report_error("invalid listener name " + shown(name) + ": " + *problem);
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
