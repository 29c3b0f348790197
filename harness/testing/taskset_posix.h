#pragma once

// Test-only: a command prefix that runs a program on fewer processors, through util-linux's
// taskset.

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness::fixture {

// taskset's path on PATH; nullopt when it is not installed.
inline std::optional<std::filesystem::path> taskset_program() {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(0, colon)) / "taskset";
    if (std::filesystem::exists(candidate)) {
      return candidate;
    }
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

// The arguments of taskset that pin a program to `count` of the processors this process may use
// ("-c" and a list); nullopt when it may use fewer. The processors are this process's own, so the
// test also holds when the test itself runs pinned.
inline std::optional<std::vector<std::string>> pin_to_processors(int count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return std::nullopt;
  }
  std::string list;
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &set)) {
      list += (taken++ == 0 ? "" : ",") + std::to_string(cpu);
    }
  }
  if (taken < count) {
    return std::nullopt;
  }
  return std::vector<std::string>{"-c", list};
}

}  // namespace harness::fixture
