#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "process/child_process.h"

// Child processes for the project's own tests and benchmarks: every wait takes a deadline.

namespace process::testing {

using Clock = std::chrono::steady_clock;

// How a child ended and everything it printed.
struct ChildRun {
  int exit_code = -1;  // -1 when it did not exit normally or was killed at the deadline
  std::string out;
  std::string err;
  bool timed_out = false;
  std::optional<int> signal;  // the signal that ended it, unless it was killed at the deadline
};

// A started child; dropping it kills and reaps a child not yet finished.
class TestChild {
 public:
  // Starts `command`. With `input`, standard input gets it and then its end (it must fit in a
  // pipe buffer); otherwise standard input is as the command says. Throws std::system_error when
  // the child cannot be started.
  TestChild(ChildCommand command, const std::optional<std::string>& input);
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;
  ~TestChild();

  // Reads output until `done(standard output so far)` holds (true) or the deadline passes
  // (false).
  bool read_stdout_until(const std::function<bool(const std::string&)>& done,
                         Clock::time_point deadline);
  // Reads both outputs to their ends and reaps the child; at the deadline it kills the child.
  ChildRun finish(Clock::time_point deadline);
  void kill();

  std::int64_t pid() const { return child_.id(); }
  const std::string& out() const { return output_.out; }

 private:
  ChildProcess child_;
  ChildOutput output_;
  bool reaped_ = false;
};

// Sets a variable of this process's environment, which children inherit; nullopt removes it. Not
// safe while another thread reads the environment.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

// Whether a process `pid` exists: on POSIX a zombie not yet reaped included, on Windows one that
// has ended but whose process object is still held.
bool process_exists(std::int64_t pid);

// Whether a process `pid` runs: it exists and, on POSIX, is not a zombie waiting for whoever
// adopted it to reap it.
bool process_running(std::int64_t pid);

// Runs `command` to its end, at most `timeout`.
ChildRun run_child(ChildCommand command, const std::optional<std::string>& input,
                   std::chrono::milliseconds timeout);

// Runs `program`, which sees itself named `name`, with `args`, exactly the environment `env`
// ("NAME=value" entries) and empty standard input, at most `timeout`.
ChildRun run_isolated(const std::filesystem::path& program, std::string name,
                      std::vector<std::string> args, const std::vector<std::string>& env,
                      std::chrono::milliseconds timeout);

}  // namespace process::testing
