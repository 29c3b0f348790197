/*
 * Reads the available physical memory with one Win32 call.
 */
#include <windows.h>

#include "harness/platform/available_memory.h"

namespace harness {

std::optional<std::uint64_t> available_memory() {
  MEMORYSTATUSEX memory{};
  // The call requires the structure's size beforehand.
  memory.dwLength = sizeof memory;
  if (!GlobalMemoryStatusEx(&memory)) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(memory.ullAvailPhys);
}

}  // namespace harness
