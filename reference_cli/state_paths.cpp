#include "reference_cli/state_paths.h"

#include "reference_cli/platform.h"

namespace reference_cli {
namespace {

#ifdef _WIN32
// Whether Windows takes `name` for a device instead of a file: CON, PRN, AUX, NUL, COM1 to COM9
// and LPT1 to LPT9, in any case, also with an extension or trailing blanks.
bool is_windows_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') {
    base.pop_back();
  }
  for (char& c : base) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") {
    return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}
#endif

}  // namespace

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
  if (is_windows_device_name(name)) {
    return "listener name must not be a Windows device name (CON, PRN, AUX, NUL, COM1 to COM9, "
           "LPT1 to LPT9)";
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
