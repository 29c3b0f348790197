#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace reference_cli {

// Why `name` cannot name a listener (empty, "." or "..", or holding '/', '\' or NUL; on Windows
// also holding ':' or a device name such as CON or NUL.txt), or nothing when it can. Checked
// before anything touches the file system.
std::optional<std::string> listener_name_problem(std::string_view name);

// The state root: $ZEB_HOME, else $HOME/.zeb (on Windows, else %USERPROFILE%\.zeb). Nothing when
// none of these is set.
std::optional<std::filesystem::path> state_root();

// The directory that holds one state directory per listener.
std::filesystem::path listeners_dir(const std::filesystem::path& root);

// Where one listener's state lives, below `<root>/veskery/<name>/`.
struct MailboxPaths {
  std::filesystem::path dir;
  std::filesystem::path inbox;     // messages waiting for a consumer
  std::filesystem::path claimed;   // messages a consumer has taken and is printing
  std::filesystem::path staging;   // files being written before their rename into place
  std::filesystem::path rejected;  // entries of inbox/ that are not message files, made on demand
  std::filesystem::path info;      // info.json of the latest listener
  std::filesystem::path lock;      // locked while a listener runs
  std::filesystem::path pulse;     // touched by the listener's heartbeat
  std::filesystem::path stop_request;
};

// The paths for a listener name that `listener_name_problem` accepted.
MailboxPaths mailbox_paths(const std::filesystem::path& root, std::string_view name);

// Creates the mailbox directories that are missing, readable by this user alone.
std::error_code create_mailbox(const MailboxPaths& paths);

}  // namespace reference_cli
