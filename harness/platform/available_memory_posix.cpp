/*
 * Combines the system-wide figure with the tightest cgroup room, both parsed from text files.
 * available_memory() hands the two /proc/self texts to cgroup_memory_room(), which asks
 * cgroup_folder_memory_room() about the process's folders and their ancestors up to the mount
 * point. A missing, unparsable or unlimited value travels as nullopt and drops out of the minimum.
 */
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

#include "harness/platform/available_memory.h"
#include "harness/platform/cgroup_posix.h"

namespace harness {
namespace {

// cgroup v1 writes a limit no one set as the largest page-aligned number it holds; anything this
// large is no limit.
constexpr std::int64_t kNoLimit = std::int64_t{1} << 60;

std::optional<std::uint64_t> room_of(std::optional<std::int64_t> limit,
                                     std::optional<std::int64_t> usage) {
  // The "max" of cgroup v2 is no number, so it arrives here as nullopt.
  if (!limit || !usage || *limit < 0 || *limit >= kNoLimit) {
    return std::nullopt;
  }
  // Comparing first keeps the unsigned result from wrapping: limit 4096 with usage 8192 gives 0.
  return *usage >= *limit ? 0 : static_cast<std::uint64_t>(*limit - *usage);
}

// MemAvailable of /proc/meminfo, in bytes.
std::optional<std::uint64_t> system_available() {
  std::istringstream lines(read_text("/proc/meminfo"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kib = 0;
    if (fields >> name >> kib && name == "MemAvailable:") {
      return kib * 1024;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> cgroup_folder_memory_room(const std::filesystem::path& folder) {
  // An unreadable file reads as empty, so a folder without memory.max falls through to the v1
  // names.
  if (const std::string max = read_text(folder / "memory.max"); !max.empty()) {
    return room_of(parse_integer(max), parse_integer(read_text(folder / "memory.current")));
  }
  return room_of(parse_integer(read_text(folder / "memory.limit_in_bytes")),
                 parse_integer(read_text(folder / "memory.usage_in_bytes")));
}

std::optional<std::uint64_t> cgroup_memory_room(std::string_view own_cgroups,
                                                std::string_view mounts) {
  std::optional<std::uint64_t> least;
  for (const CgroupFolder& cgroup : own_cgroup_folders(own_cgroups, mounts, "memory")) {
    for (const std::filesystem::path& folder : folder_and_ancestors(cgroup)) {
      if (const std::optional<std::uint64_t> room = cgroup_folder_memory_room(folder)) {
        // value_or makes the first room found the starting minimum.
        least = std::min(least.value_or(*room), *room);
      }
    }
  }
  return least;
}

std::optional<std::uint64_t> available_memory() {
  std::optional<std::uint64_t> available = system_available();
  if (const std::optional<std::uint64_t> room =
          cgroup_memory_room(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"))) {
    // Without a MemAvailable line the cgroup room alone is the answer.
    available = std::min(available.value_or(*room), *room);
  }
  return available;
}

}  // namespace harness
