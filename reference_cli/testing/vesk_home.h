#pragma once

// Test-only: a throw-away home for runs of the reference vesk, shared by its tests, benchmark
// and soak.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "race/text.h"

namespace reference_cli::testing {

// A new folder under the temporary directory, readable by its owner only, that stands in for
// the user's home; removed with its content at the end. Throws std::runtime_error when the
// folder cannot be made.
class VeskHome {
 public:
  explicit VeskHome(std::string_view prefix)
      : path_(std::filesystem::temp_directory_path() / race::unique_name(prefix)) {
    std::error_code error;
    if (!std::filesystem::create_directory(path_, error)) {
      throw std::runtime_error("cannot make the home folder " + path_.string() + ": " +
                               (error ? error.message() : "it exists already"));
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
  }
  ~VeskHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  VeskHome(const VeskHome&) = delete;
  VeskHome& operator=(const VeskHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The folder of the mailbox `name`.
  std::filesystem::path mailbox(const std::string& name) const {
    return path_ / ".zeb" / "veskery" / name;
  }

  // What points vesk at this home, as the race test sets it: HOME and USERPROFILE (Windows),
  // and ZEB_HOME, the state folder below it.
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", path_.string()},
            {"USERPROFILE", path_.string()},
            {"ZEB_HOME", (path_ / ".zeb").string()}};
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
  std::filesystem::path path_;
};

}  // namespace reference_cli::testing
