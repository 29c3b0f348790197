#include "race/sandbox_home.h"

#ifndef _WIN32
#include <stdlib.h>
#endif

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>

#include "harness/base/result.h"
#include "harness/base/text.h"
#include "harness/base/utf8_path.h"
#include "harness/runtime/failure.h"
#include "process/file_io.h"
#include "process/live_registry.h"
#include "process/text.h"
#include "race/cli_runner.h"
#include "race/locations.h"

namespace race {
namespace {

namespace fs = std::filesystem;

harness::Result<fs::path> create_private_temp_dir() {
  std::error_code error;
  // A relative TMPDIR would give children a home that moves with their working directory.
  fs::path base = fs::temp_directory_path(error);
  if (!error) {
    base = fs::absolute(base, error);
  }
  if (error) {
    return error;
  }
#ifdef _WIN32
  // The user's temporary directory is already private by its access list; only the name must be
  // fresh.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("vesk-race-" + std::to_string(random()));
    if (fs::create_directory(candidate, error)) {
      return candidate;
    }
    if (error) {
      return error;
    }
  }
  return std::make_error_code(std::errc::file_exists);
#else
  // mkdtemp makes the directory with owner-only permissions in one step.
  std::string name = (base / "vesk-race-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    return std::error_code(errno, std::generic_category());
  }
  return fs::path(name);
#endif
}

}  // namespace

SandboxHome::~SandboxHome() {
  if (!path_.empty()) {
    // Removed before it is forgotten, so that a signal meanwhile still finds it.
    const process::LiveHold hold;
    (void)process::remove_tree(path_);
    process::remove_live_home(hold, path_);
  }
}

std::string agent_host_settings_text(std::string_view cli_path) {
  std::string slashed(cli_path);
  for (char& c : slashed) {
    if (c == '\\') {
      c = '/';
    }
  }
  const std::string path = harness::json_escape(slashed);
  return R"({"env":{"VESK":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

SandboxHome setup_sandbox_home() {
  namespace at = locations;
  // Declared before the hold, so that a failure releases the hold before the home is removed.
  std::optional<SandboxHome> home;
  {
    // Created, recorded and filled under one hold: a signal's cleanup never meets a home it does
    // not know, nor one that this thread is still writing into.
    const process::LiveHold hold;
    home.emplace(harness::unwrap(create_private_temp_dir(), at::kCreateSandboxHome));
    process::add_live_home(hold, home->path());
    const fs::path claude = home->path() / ".claude";
    std::error_code error;
    fs::create_directories(claude, error);
    if (error) {
      harness::fail_unwrap_error(error, at::kCreateClaudeDir);
    }
    const std::string settings = agent_host_settings_text(harness::path_to_utf8(cli_executable()));
    if (std::error_code e = process::write_file(claude / "settings.json", settings)) {
      harness::fail_unwrap_error(e, at::kWriteSettings);
    }
    if (std::error_code e =
            process::write_file(claude / "LIVE_AGENT_IDS.json", kLiveAgentIdsText)) {
      harness::fail_unwrap_error(e, at::kWriteLiveAgentIds);
    }
  }
  return std::move(*home);
}

}  // namespace race
