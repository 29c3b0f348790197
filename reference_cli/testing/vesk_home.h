#pragma once

// Test-only: a throw-away home for runs of the reference vesk, shared by its tests, benchmark
// and soak.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/testing/temp_dir.h"

namespace reference_cli::testing {

// How long a test waits for one step of vesk before it fails.
inline constexpr std::chrono::seconds kVeskWait{10};

// A new folder under the temporary directory, its name starting with `prefix` and open to its
// owner only, that stands in for the user's home; removed with its content at the end.
class VeskHome {
 public:
  explicit VeskHome(std::string_view prefix) : dir_(prefix) {}

  const std::filesystem::path& path() const { return dir_.path(); }

  // The folder of the mailbox `name`.
  std::filesystem::path mailbox(const std::string& name) const {
    return path() / ".zeb" / "veskery" / name;
  }

  // What points vesk at this home, as the race test sets it: HOME and USERPROFILE (Windows),
  // and ZEB_HOME, the state folder below it.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", path().string()},
            {"USERPROFILE", path().string()},
            {"ZEB_HOME", (path() / ".zeb").string()}};
  }

  // The same variables as "NAME=value" entries.
  std::vector<std::string> env_entries() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : env()) {
      entries.push_back(name + "=" + value);
    }
    return entries;
  }

 private:
  harness::fixture::TempDir dir_;
};

}  // namespace reference_cli::testing
