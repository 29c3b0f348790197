#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "reference_cli/state_paths.h"

namespace reference_cli {

// What a listener publishes in its info.json when it starts.
struct SessionInfo {
  std::string session_id;
  std::uint64_t pid = 0;
  std::int64_t started_unix_ms = 0;
};

// A fresh session id: 128 random bits as 32 lowercase hex digits.
std::string new_session_id();

// Writes info.json atomically: readers see the previous file or the complete new one.
std::error_code publish_session_info(const MailboxPaths& paths, const SessionInfo& info);

// The `session_id` text of an info.json file; nothing when the file is missing or malformed.
std::optional<std::string> read_session_id(const std::filesystem::path& info_file);

// The name of the listener whose info.json holds `session_id`; nothing when there is none.
std::optional<std::string> find_listener_by_session(const std::filesystem::path& root,
                                                    const std::string& session_id);

}  // namespace reference_cli
