#include <windows.h>

#include "race/testing/test_child.h"

namespace race::testing {

// The process object outlives the process while any handle holds it, much as a zombie does.
bool process_exists(std::int64_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    // Denied access still means that there is such a process.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  ::CloseHandle(process);
  return true;
}

}  // namespace race::testing
