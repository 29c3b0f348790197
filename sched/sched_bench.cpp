// The cost of the interception: one file call made N times without the filter, then under it
// with every call continued at once by a listener in this process.
//
//   sched_bench [N]          prints the nanoseconds per call of both
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include "sched/rendezvous.h"
#include "sched/seccomp.h"
#include "sched/supervisor.h"

extern "C" char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Makes `count` failing opens and prints the nanoseconds each took.
int loop(long count) {
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    // The path is meant not to exist, so each round costs one failed lookup and leaves no
    // descriptor to close.
    const int fd = ::open("/nonexistent-sched-bench", O_RDONLY);
    if (fd >= 0) {
      ::close(fd);
    }
  }
  const auto spent = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  std::printf("%.0f\n", spent / double(count));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The program starts itself with "--loop" for both measurements, so the same code is timed in a
  // fresh process each time.
  if (argc == 3 && std::string(argv[1]) == "--loop") {
    return loop(std::atol(argv[2]));
  }
  const std::string count = argc > 1 ? argv[1] : "200000";
  if (const auto problem = sched::kernel_support_problem()) {
    std::fprintf(stderr, "sched_bench: %s\n", problem->c_str());
    return 2;
  }
  std::printf("unfiltered, ns per call: ");
  // The child prints its number to the same stdout, so the label must leave this process's buffer
  // first or it could appear after the number.
  std::fflush(stdout);
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  std::vector<std::string> plain = {self, "--loop", count};
  // Takes the arguments by value because argv points into these strings, which must stay alive and
  // writable until the spawn returns.
  auto run = [](std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    return pid;
  };
  int status = 0;
  ::waitpid(run(plain), &status, 0);

  const std::filesystem::path socket =
      std::filesystem::temp_directory_path() / ("sched_bench_" + std::to_string(::getpid()));
  auto opened = sched::Rendezvous::open(socket);
  if (auto* problem = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "sched_bench: %s\n", problem->c_str());
    return 1;
  }
  std::printf("filtered, continued at once, ns per call: ");
  std::fflush(stdout);
  // For a program at "/b/x/sched_bench" this gives "/b/tests/sched_exec".
  const std::filesystem::path helper =
      std::filesystem::path(self).parent_path().parent_path() / "tests" / "sched_exec";
  // The helper execs the loop in its own process, so this one id serves both for the check in
  // accept_listener and for the waitpid below.
  const pid_t child = run({helper.string(), socket.string(), self, "--loop", count});
  std::atomic<bool> stop = false;
  auto listener = std::get<sched::Rendezvous>(opened).accept_listener(
      child, Clock::now() + std::chrono::seconds(30), stop);
  if (auto* problem = std::get_if<std::string>(&listener)) {
    std::fprintf(stderr, "sched_bench: %s\n", problem->c_str());
    return 1;
  }
  auto source = sched::open_listener_source(std::get<int>(listener));
  // An empty plan has no change points, so the schedule holds nothing back.
  sched::Schedule schedule(sched::RunPlan{});
  // The listener has to be served while the child is waited for: its filtered calls stay stopped
  // until they are continued, and waiting first would never end.
  std::thread server([&] {
    sched::supervise(*source, {0, {"/nonexistent-home-"}}, schedule, stop);
  });
  ::waitpid(child, &status, 0);
  // Set only once the child has ended, since its calls need the server until then. The join comes
  // before the source and the schedule, which the thread uses by reference, go out of scope.
  stop = true;
  server.join();
  return 0;
}
