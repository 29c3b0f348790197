#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace harness {

// How many processors this process can run on at once: those its CPU affinity allows, fewer
// when a CPU quota of its cgroup (Linux) or a CPU rate limit of its job (Windows) allows less
// time than that; at least 1. Any thread may call it; it reads the system's state anew each time.
unsigned usable_processors();

// Linux only, behind usable_processors(): the smallest CPU quota, in processors rounded up, that
// the process's cgroups or their ancestors set. `own_cgroups` is the text of /proc/self/cgroup,
// `mounts` that of /proc/self/mountinfo, whose cgroup mounts locate the folders; nullopt when no
// folder sets a quota.
std::optional<unsigned> cgroup_cpu_limit(std::string_view own_cgroups, std::string_view mounts);

// Linux only: the CPU quota that the cgroup folder `folder` itself sets, in processors rounded up:
// cgroup v2's cpu.max, or v1's cpu.cfs_quota_us over cpu.cfs_period_us; nullopt when it sets none
// or its files cannot be read.
std::optional<unsigned> cgroup_folder_cpu_limit(const std::filesystem::path& folder);

}  // namespace harness
