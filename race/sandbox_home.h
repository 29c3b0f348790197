#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace race {

// The throw-away home of every CLI child: a fresh private directory under the system's
// temporary directory. Dropping the handle removes the directory and all its content, ignoring
// errors.
class SandboxHome {
 public:
  explicit SandboxHome(std::filesystem::path path) : path_(std::move(path)) {}
  SandboxHome(SandboxHome&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  SandboxHome& operator=(SandboxHome&&) = delete;
  ~SandboxHome();

  // Absolute.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Creates the sandbox home and writes .claude/settings.json and .claude/LIVE_AGENT_IDS.json into
// it. Raises a test failure (an unchecked step) when any step fails.
SandboxHome setup_sandbox_home();

// The agent-host settings text naming the CLI at `cli_path`: backslashes turned into slashes,
// then escaped as JSON string content.
std::string agent_host_settings_text(std::string_view cli_path);

inline constexpr std::string_view kLiveAgentIdsText = R"({"ids":[],"last_used":""})";

}  // namespace race
