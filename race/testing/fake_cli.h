#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/runtime/failure.h"
#include "harness/testing/temp_dir.h"
#include "process/testing/test_child.h"
#include "race/cli_runner.h"
#include "race/testing/fake_log.h"

namespace race::testing {

inline std::filesystem::path fake_vesk_path() {
  return FAKE_VESK_PATH;
}

// For its lifetime, every CLI run goes to fake_vesk showing `fault`, and each run is logged.
class FakeCli {
 public:
  explicit FakeCli(const std::string& fault) : dir_("fake_vesk_log") {
    process::testing::set_environment_variable("FAKE_VESK_FAULT", fault);
    process::testing::set_environment_variable("FAKE_VESK_LOG", log().string());
    process::testing::set_environment_variable("VESK_SESSION_ID", std::nullopt);
    replace_cli_executable_for_testing(fake_vesk_path());
  }
  FakeCli(const FakeCli&) = delete;
  FakeCli& operator=(const FakeCli&) = delete;
  ~FakeCli() {
    replace_cli_executable_for_testing(std::nullopt);
    process::testing::set_environment_variable("FAKE_VESK_FAULT", std::nullopt);
    process::testing::set_environment_variable("FAKE_VESK_LOG", std::nullopt);
  }

  // One object per run, in order: command, HOME, USERPROFILE, ZEB_HOME, VESK_SESSION_ID, stdin.
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> entries = read_fake_log(log());
    std::erase_if(entries, [](const nlohmann::json& entry) { return entry["command"] == "mark"; });
    return entries;
  }

  // How many times `fault` marked that it acted.
  std::size_t marks(std::string_view fault) const { return marks_of(read_fake_log(log()), fault); }

 private:
  std::filesystem::path log() const { return dir_.path() / "log"; }

  harness::fixture::TempDir dir_;
};

// Runs `body`; the failure it raised, if any.
template <class Body>
std::optional<harness::TestFailure> failure_of(Body&& body) {
  try {
    std::forward<Body>(body)();
  } catch (const harness::TestFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

}  // namespace race::testing
