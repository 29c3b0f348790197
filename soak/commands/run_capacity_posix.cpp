#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <limits>
#include <string>

#include "soak/commands/run_capacity.h"

namespace soak {
namespace {

// Descriptors kept for the soak itself: its own files, reports and the standard ones.
constexpr rlim_t kOwnDescriptors = 64;
// The soft descriptor limit is raised no further than this: the races and CLIs inherit it, and
// some programs visit every descriptor up to it.
constexpr rlim_t kMostDescriptors = 65536;

// The number in field `field` (from 0) of a file of /proc, as `pid_max` or `loadavg` hold them;
// 0 when it cannot be read.
std::size_t number_in(const char* path, int field = 0) {
  std::ifstream file(path);
  std::string word;
  for (int i = 0; i <= field && file >> word; ++i) {
  }
  // loadavg's fourth field is "running/total"; the total is what counts.
  if (const std::size_t slash = word.find('/'); slash != std::string::npos) {
    word.erase(0, slash + 1);
  }
  try {
    return static_cast<std::size_t>(std::stoull(word));
  } catch (const std::exception&) {
    return 0;
  }
}

std::size_t runs_within(rlim_t limit, rlim_t used, std::size_t per_run) {
  if (limit == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  return limit > used ? static_cast<std::size_t>((limit - used) / per_run) : 0;
}

}  // namespace

std::size_t most_runs_at_once() {
  rlimit files{};
  std::size_t most = std::numeric_limits<std::size_t>::max();
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t wanted = std::min(files.rlim_max, std::max(files.rlim_cur, kMostDescriptors));
    if (wanted > files.rlim_cur) {
      rlimit raised{wanted, files.rlim_max};
      if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
        files = raised;
      }
    }
    most = std::min(most, runs_within(files.rlim_cur, kOwnDescriptors, kDescriptorsPerRun));
  }
  // Every task on the machine counts toward the process limit of its user: the machine's total
  // is the cautious measure of what is already used.
  const auto tasks = static_cast<rlim_t>(number_in("/proc/loadavg", 3));
  if (rlimit processes{}; ::getrlimit(RLIMIT_NPROC, &processes) == 0) {
    most = std::min(most, runs_within(processes.rlim_cur, tasks, kTasksPerRun));
  }
  for (const char* system_limit : {"/proc/sys/kernel/pid_max", "/proc/sys/kernel/threads-max"}) {
    if (const std::size_t limit = number_in(system_limit); limit > 0) {
      most = std::min(most, runs_within(static_cast<rlim_t>(limit), tasks, kTasksPerRun));
    }
  }
  return std::max<std::size_t>(most, 1);
}

}  // namespace soak
