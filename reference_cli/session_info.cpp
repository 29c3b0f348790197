/*
 * Creates, publishes and looks up the session id that ties a listener to its mailbox. Publishing
 * stages a one-line JSON document and moves it into place; the search walks the mailbox
 * directories and reads each info file until an id matches.
 */
#include "reference_cli/session_info.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>

#include "reference_cli/atomic_file.h"
#include "reference_cli/platform.h"

namespace reference_cli {

std::string new_session_id() {
  std::random_device random;
  std::string id;
  for (int word = 0; word < 4; ++word) {
    // Eight digits and the terminating NUL. Zero padding keeps the length fixed: 0x1f becomes
    // 0000001f.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    id += hex;
  }
  return id;
}

std::error_code publish_session_info(const MailboxPaths& paths, const SessionInfo& info) {
  const nlohmann::json document = {
      {"session_id", info.session_id},
      {"pid", info.pid},
      {"started_unix_ms", info.started_unix_ms},
  };
  return write_file_atomically(paths.staging, paths.info, document.dump() + "\n");
}

std::optional<std::string> read_session_id(const std::filesystem::path& info_file) {
  const std::optional<std::string> text = read_whole_file(info_file);
  if (!text) {
    return std::nullopt;
  }
  // The false argument turns off exceptions: malformed text yields a discarded value, which fails
  // the object check below.
  const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
  if (!document.is_object()) {
    return std::nullopt;
  }
  const auto member = document.find("session_id");
  if (member == document.end() || !member->is_string()) {
    return std::nullopt;
  }
  return member->get<std::string>();
}

std::optional<std::string> find_listener_by_session(const std::filesystem::path& root,
                                                    const std::string& session_id) {
  std::error_code error;
  // A missing listeners directory sets the error and ends the loop, so it counts as no match.
  for (std::filesystem::directory_iterator it(listeners_dir(root), error), end; !error && it != end;
       it.increment(error)) {
    std::string name = it->path().filename().string();
    // An unreadable info file gives an empty optional, which never equals a string, so that
    // mailbox is passed over.
    if (read_session_id(mailbox_paths(root, name).info) == session_id) {
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace reference_cli
