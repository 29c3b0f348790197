#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace harness {

// How many bytes of memory this process and its children could still take: what the system has
// available (Linux's MemAvailable, Windows' available physical memory), or less where the
// process's cgroups or their ancestors leave less (Linux); nullopt when it cannot be told. Any
// thread may call it; it reads the system's state anew each time.
std::optional<std::uint64_t> available_memory();

// Linux only, behind available_memory(): the least room, limit less usage, that the process's
// cgroups or their ancestors leave; `own_cgroups` is the text of /proc/self/cgroup, `mounts` that
// of /proc/self/mountinfo. nullopt when no folder sets a limit.
std::optional<std::uint64_t> cgroup_memory_room(std::string_view own_cgroups,
                                                std::string_view mounts);

// Linux only: the room that the cgroup folder `folder` itself leaves: cgroup v2's memory.max less
// memory.current, or v1's memory.limit_in_bytes less memory.usage_in_bytes (0 once usage is
// past the limit); nullopt when it sets no limit or its files cannot be read.
std::optional<std::uint64_t> cgroup_folder_memory_room(const std::filesystem::path& folder);

}  // namespace harness
