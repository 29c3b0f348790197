#include <signal.h>

#include <atomic>

#include "soak/commands/stop_signal.h"

namespace soak {
namespace {

std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atoms");

extern "C" void on_stop_signal(int number) {
  int none = 0;
  first_signal.compare_exchange_strong(none, number);
}

}  // namespace

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Restart interrupted system calls; the main thread notices the flag within its wait interval.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal too: the runs, each in a group of its own, do not see it.
  sigaction(SIGHUP, &action, nullptr);
  // A reader of our output that goes away (race_soak | head) must not end the soak before it has
  // reaped its runs; the write fails instead. The runs start with the default action again.
  signal(SIGPIPE, SIG_IGN);
}

std::optional<int> stop_signal() {
  const int number = first_signal.load();
  return number == 0 ? std::nullopt : std::optional(number);
}

}  // namespace soak
