#include <windows.h>

#include <atomic>
#include <csignal>

#include "soak/commands/stop_signal.h"

namespace soak {
namespace {

std::atomic<int> first_signal{0};

// Runs on a thread of its own that the system starts; returning TRUE keeps the process alive.
BOOL WINAPI on_console_event(DWORD event) {
  int none = 0;
  first_signal.compare_exchange_strong(none, event == CTRL_C_EVENT ? SIGINT : SIGTERM);
  return TRUE;
}

}  // namespace

void install_stop_handlers() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::optional<int> stop_signal() {
  const int number = first_signal.load();
  return number == 0 ? std::nullopt : std::optional(number);
}

}  // namespace soak
