#pragma once

// Reading the log that fake_vesk writes to FAKE_VESK_LOG; needs nothing but the file.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace race::testing {

// The lines of the fake_vesk log at `path` (FAKE_VESK_LOG), in order: one object per run, and
// the marks ("command":"mark") of the faults that acted.
inline std::vector<nlohmann::json> read_fake_log(const std::filesystem::path& path) {
  std::vector<nlohmann::json> entries;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    entries.push_back(nlohmann::json::parse(line));
  }
  return entries;
}

// How many entries of `log` have `command` ("poll", "send", ..., or "mark").
inline std::size_t count_of(const std::vector<nlohmann::json>& log, std::string_view command) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(),
                    [&](const nlohmann::json& entry) { return entry["command"] == command; }));
}

// How many times `log` marks that `fault` acted.
inline std::size_t marks_of(const std::vector<nlohmann::json>& log, std::string_view fault) {
  return static_cast<std::size_t>(
      std::count_if(log.begin(), log.end(), [&](const nlohmann::json& entry) {
        return entry["command"] == "mark" && entry["fault"] == fault;
      }));
}

}  // namespace race::testing
