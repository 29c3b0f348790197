#include <windows.h>

#include <algorithm>

#include "soak/commands/run_capacity.h"

namespace soak {
namespace {

// What a run's race and CLI processes take of memory, with room to spare: Windows sets no
// limit on processes or handles that a soak would meet first.
constexpr DWORDLONG kMemoryPerRun = 32ull << 20;

}  // namespace

std::size_t most_runs_at_once() {
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  if (!GlobalMemoryStatusEx(&memory)) {
    return 1;
  }
  return std::max<std::size_t>(static_cast<std::size_t>(memory.ullAvailPhys / kMemoryPerRun), 1);
}

}  // namespace soak
