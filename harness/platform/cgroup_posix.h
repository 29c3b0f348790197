#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// Linux's cgroups, as the process's limits on processors and memory read them.

// The whole text of a file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// A cgroup file's one integer, trailing newline allowed; nullopt for anything else ("max").
std::optional<std::int64_t> parse_integer(std::string_view text);

// The process's folder in one of its cgroup hierarchies, and where that hierarchy is mounted.
struct CgroupFolder {
  std::filesystem::path folder;
  std::filesystem::path mount_point;
};

// The process's folders in its cgroup v2 hierarchy and in the v1 hierarchies that have
// `controller`, as the mounts show them: `own_cgroups` is the text of /proc/self/cgroup,
// `mounts` that of /proc/self/mountinfo.
std::vector<CgroupFolder> own_cgroup_folders(std::string_view own_cgroups, std::string_view mounts,
                                             std::string_view controller);

// The folder and its ancestors up to the mount point, the folder first: a limit set on any of
// them holds for the process.
std::vector<std::filesystem::path> folder_and_ancestors(const CgroupFolder& cgroup);

}  // namespace harness
