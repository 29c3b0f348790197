#include <windows.h>

#include "process/live_registry.h"

namespace process::live_registry_platform {
namespace {

// How long a killed child gets to end before the homes are removed regardless.
constexpr DWORD kStopWaitMilliseconds = 5000;

void (*registered_cleanup)() = nullptr;

// Runs on a thread of its own that the system starts for the event. Returning FALSE hands the
// event to the default handler, which ends the process as the event would have.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      registered_cleanup();
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void install_signal_cleanup(void (*cleanup)()) {
  registered_cleanup = cleanup;
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

// The child's job ends with this process, since closing its last handle kills it; here the child
// itself is ended at once, so that it lets go of the files in its home before they are removed.
void stop_live_child(std::int64_t id) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    return;
  }
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, kStopWaitMilliseconds);
  ::CloseHandle(process);
}

}  // namespace process::live_registry_platform
