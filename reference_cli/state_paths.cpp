#include "reference_cli/state_paths.h"

#include "reference_cli/platform.h"

namespace reference_cli {

std::optional<std::string> listener_name_problem(std::string_view name) {
  if (name.empty()) {
    return "listener name is empty";
  }
  if (name == "." || name == "..") {
    return "listener name must not be \".\" or \"..\"";
  }
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return "listener name must not hold '/', '\\' or NUL";
  }
#ifdef _WIN32  // "C:x" would leave the state directory, and "x:y" names a stream of file x.
  if (name.find(':') != std::string_view::npos) {
    return "listener name must not hold ':'";
  }
#endif
  return std::nullopt;
}

std::optional<std::filesystem::path> state_root() {
  if (auto zeb_home = environment_path("ZEB_HOME")) {
    return zeb_home;
  }
  if (auto home = environment_path("HOME")) {
    return *home / ".zeb";
  }
#ifdef _WIN32  // Windows shells often leave HOME unset.
  if (auto profile = environment_path("USERPROFILE")) {
    return *profile / ".zeb";
  }
#endif
  return std::nullopt;
}

std::filesystem::path listeners_dir(const std::filesystem::path& root) {
  return root / "veskery";
}

MailboxPaths mailbox_paths(const std::filesystem::path& root, std::string_view name) {
  const std::filesystem::path dir = listeners_dir(root) / std::filesystem::path(name);
  return MailboxPaths{
      .dir = dir,
      .inbox = dir / "inbox",
      .claimed = dir / "claimed",
      .staging = dir / "staging",
      .rejected = dir / "rejected",
      .info = dir / "info.json",
      .lock = dir / "listener.lock",
      .pulse = dir / "pulse",
      .stop_request = dir / "stop",
  };
}

std::error_code create_mailbox(const MailboxPaths& paths) {
  for (const auto* dir : {&paths.inbox, &paths.claimed, &paths.staging}) {
    if (const std::error_code error = create_private_directories(*dir)) {
      return error;
    }
  }
  return {};
}

}  // namespace reference_cli
