/*
 * Takes the processor count from the affinity mask, then lets the tightest cgroup quota lower it.
 * The quota search visits the folders from the process's own cgroup up to the mount point, since a
 * limit on an ancestor binds too, and reads each folder's v2 or v1 files. Nothing is cached
 * between calls.
 */
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "harness/platform/cgroup_posix.h"
#include "harness/platform/usable_processors.h"

namespace harness {
namespace {

std::optional<unsigned> processors_of(std::optional<std::int64_t> quota,
                                      std::optional<std::int64_t> period) {
  // A negative quota (v1's -1) is none; "max" does not parse.
  if (!quota || !period || *quota <= 0 || *period <= 0) {
    return std::nullopt;
  }
  // Part of a processor counts as a whole one: 150000 over 100000 gives 249999 / 100000 = 2. The
  // cap on the next line keeps the value within unsigned.
  const std::int64_t rounded_up = (*quota + *period - 1) / *period;
  return static_cast<unsigned>(std::min<std::int64_t>(rounded_up, 1 << 20));
}

unsigned affinity_count() {
  // A fixed cpu_set_t holds 1024 processors; a machine with more needs a larger set.
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (set == nullptr) {
      break;
    }
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    const int status = sched_getaffinity(0, bytes, set);
    const int count = status == 0 ? CPU_COUNT_S(bytes, set) : 0;
    // Saved before CPU_FREE, which may change errno.
    const int error = errno;
    CPU_FREE(set);
    if (status == 0) {
      return static_cast<unsigned>(count);
    }
    // EINVAL says the set is too small for the kernel's mask, so only that is worth another round.
    if (error != EINVAL) {
      break;
    }
  }
  return std::thread::hardware_concurrency();
}

}  // namespace

std::optional<unsigned> cgroup_folder_cpu_limit(const std::filesystem::path& folder) {
  const std::string max = read_text(folder / "cpu.max");
  // A non-empty cpu.max settles the folder, even when it says "max"; the v1 files are read only
  // without it.
  if (!max.empty()) {
    const std::size_t space = max.find(' ');
    if (space == std::string::npos) {
      return std::nullopt;
    }
    return processors_of(parse_integer(std::string_view(max).substr(0, space)),
                         parse_integer(std::string_view(max).substr(space + 1)));
  }
  return processors_of(parse_integer(read_text(folder / "cpu.cfs_quota_us")),
                       parse_integer(read_text(folder / "cpu.cfs_period_us")));
}

std::optional<unsigned> cgroup_cpu_limit(std::string_view own_cgroups, std::string_view mounts) {
  std::optional<unsigned> smallest;
  for (const CgroupFolder& cgroup : own_cgroup_folders(own_cgroups, mounts, "cpu")) {
    for (const std::filesystem::path& folder : folder_and_ancestors(cgroup)) {
      if (const std::optional<unsigned> limit = cgroup_folder_cpu_limit(folder)) {
        // The first quota found is compared with itself, so it becomes the starting minimum.
        smallest = std::min(smallest.value_or(*limit), *limit);
      }
    }
  }
  return smallest;
}

unsigned usable_processors() {
  unsigned count = affinity_count();
  if (const std::optional<unsigned> limit =
          cgroup_cpu_limit(read_text("/proc/self/cgroup"), read_text("/proc/self/mountinfo"))) {
    count = std::min(count, *limit);
  }
  // hardware_concurrency may return 0 when it cannot tell, hence the floor.
  return std::max(1u, count);
}

}  // namespace harness
