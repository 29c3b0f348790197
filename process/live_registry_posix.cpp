#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "process/live_registry.h"

namespace process::live_registry_platform {
namespace {

// Every signal whose default action ends the process and that a handler can catch. SIGPIPE is
// among them for a pipe signal sent from outside: this process's own writes to a closed pipe
// hold it off and see the error instead.
constexpr std::array kCleanupSignals{SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                     SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
// How long a killed child gets to end before the homes are removed regardless.
constexpr int kStopWaitMilliseconds = 5000;

// Set once, before any handler is installed.
volatile std::sig_atomic_t signal_pipe_write = -1;

// All a handler may safely do: hand the signal's number to the cleanup thread.
extern "C" void on_cleanup_signal(int signal) {
  const int saved_errno = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe means a signal is already on its way; this one may be dropped.
  [[maybe_unused]] const ssize_t written = ::write(signal_pipe_write, &number, 1);
  errno = saved_errno;
}

[[noreturn]] void end_by_signal(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  // SIGQUIT, SIGXCPU and SIGXFSZ then dump core, as they would have.
  ::raise(signal);
  // Not reached: the default action of these signals ends the process. Should it not, end with
  // the status a shell gives a process ended by the signal.
  std::_Exit(128 + signal);
}

void await_signal_then_clean_up(int read_fd, void (*cleanup)()) {
  unsigned char number = 0;
  for (;;) {
    const ssize_t got = ::read(read_fd, &number, 1);
    if (got == 1) {
      break;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // The write end is never closed, so this does not happen; without a reader, signals would
    // be lost, so the handlers stay but do nothing.
    return;
  }
  cleanup();
  end_by_signal(number);
}

bool ended_without_reaping(pid_t pid, bool& ended) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  ended = info.si_pid != 0;
  return true;
}

}  // namespace

void install_signal_cleanup(void (*cleanup)()) {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return;
  }
  // Only the handlers write, and they must never block.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  try {
    std::thread(await_signal_then_clean_up, fds[0], cleanup).detach();
  } catch (const std::system_error&) {
    // Without a cleanup thread the signals keep their usual effect.
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  signal_pipe_write = fds[1];
  for (const int signal : kCleanupSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_cleanup_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

void stop_live_child(std::int64_t id) {
  const auto pid = static_cast<pid_t>(id);
  bool ended = false;
  // A child its owner has reaped is no longer ours: its pid may already name another process.
  if (!ended_without_reaping(pid, ended)) {
    return;
  }
  // An ended child still holds its group id until it is reaped, so the group is still its own.
  ::killpg(pid, SIGKILL);
  for (int waited = 0; !ended && waited < kStopWaitMilliseconds; ++waited) {
    const timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
    if (!ended_without_reaping(pid, ended)) {
      return;
    }
  }
}

}  // namespace process::live_registry_platform
