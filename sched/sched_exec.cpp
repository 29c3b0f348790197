// sched_exec: installs the file-call filter in itself, hands its listener to race_soak, and then
// becomes the race executable, whose processes all inherit the filter.
//
//   sched_exec --probe                        installs the filter and ends: 0, or 2 and why not
//   sched_exec <socket> <program> [args...]   hands the listener to <socket>, then execs
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "sched/rendezvous.h"
#include "sched/seccomp.h"

namespace {

// The status for a filter that cannot be installed, as race_soak's own refusals end.
constexpr int kCannotFilter = 2;
constexpr int kCannotExec = 127;

int refuse(const std::string& message) {
  std::fprintf(stderr, "sched_exec: %s\n", message.c_str());
  return kCannotFilter;
}

int run(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--probe") {
    auto installed = sched::install_file_call_filter();
    if (const auto* problem = std::get_if<std::string>(&installed)) {
      return refuse(*problem);
    }
    // With its listener closed, the filter fails the stopped calls instead of holding them.
    ::close(std::get<int>(installed));
    return 0;
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: sched_exec --probe | sched_exec <socket> <program> [args...]\n");
    return kCannotFilter;
  }
  auto installed = sched::install_file_call_filter();
  if (const auto* problem = std::get_if<std::string>(&installed)) {
    (void)sched::hand_over(args[0], -1, *problem);
    return refuse(*problem);
  }
  const int listener = std::get<int>(installed);
  const auto failed = sched::hand_over(args[0], listener, "");
  // Neither this process nor the race may keep the listener: a process that serves its own
  // filter could continue its own calls, and the listener would never see the end of the run.
  ::close(listener);
  if (failed) {
    return refuse(*failed);
  }
  ::execv(argv[2], argv + 2);
  std::perror("sched_exec: cannot start the race executable");
  return kCannotExec;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  try {
    status = run(argc, argv);
  } catch (const std::exception& error) {
    status = refuse(error.what());
  }
  // Ends without exit handlers: past the filter a file call fails (its listener is closed), and a
  // sanitizer's leak check at exit would fail the probe for that.
  std::fflush(nullptr);
  ::_exit(status);
}
