#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/runtime/failure.h"
#include "process/testing/test_child.h"
#include "process/text.h"
#include "race/cli_runner.h"

namespace race::testing {

inline std::filesystem::path fake_vesk_path() {
  return FAKE_VESK_PATH;
}

// For its lifetime, every CLI run goes to fake_vesk showing `fault`, and each run is logged.
class FakeCli {
 public:
  explicit FakeCli(const std::string& fault) {
    log_ = std::filesystem::temp_directory_path() /
           (process::unique_name("fake_vesk_log") + "_" + std::to_string(++counter_));
    std::filesystem::remove(log_);
    process::testing::set_environment_variable("FAKE_VESK_FAULT", fault);
    process::testing::set_environment_variable("FAKE_VESK_LOG", log_.string());
    process::testing::set_environment_variable("VESK_SESSION_ID", std::nullopt);
    replace_cli_executable_for_testing(fake_vesk_path());
  }
  FakeCli(const FakeCli&) = delete;
  FakeCli& operator=(const FakeCli&) = delete;
  ~FakeCli() {
    replace_cli_executable_for_testing(std::nullopt);
    process::testing::set_environment_variable("FAKE_VESK_FAULT", std::nullopt);
    process::testing::set_environment_variable("FAKE_VESK_LOG", std::nullopt);
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }

  // One object per run, in order: command, HOME, USERPROFILE, ZEB_HOME, VESK_SESSION_ID, stdin.
  std::vector<nlohmann::json> runs() const {
    std::vector<nlohmann::json> entries;
    std::ifstream file(log_);
    for (std::string line; std::getline(file, line);) {
      entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path log_;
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
