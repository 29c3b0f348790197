#include <windows.h>

#include "process/testing/test_child.h"

namespace process::testing {

// The process object can outlive the process for as long as any handle holds it, so an ended
// process counts as gone.
bool process_exists(std::int64_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    // Denied access still means that there is such a process.
    return ::GetLastError() == ERROR_ACCESS_DENIED;
  }
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

bool process_running(std::int64_t pid) {
  return process_exists(pid);
}

}  // namespace process::testing
