#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Runs child processes for the reference CLI's tests and benchmark (POSIX only). Every wait takes
// a deadline.

namespace reference_cli {

using Clock = std::chrono::steady_clock;
using EnvOverrides = std::vector<std::pair<std::string, std::string>>;

struct Finished {
  int exit_code = -1;  // -1 when the child did not exit normally or was killed at the deadline
  std::string out;
  std::string err;
};

// A started child with its standard output and error piped to us.
class Child {
 public:
  // Starts `program` with `args` and the environment plus `env`. Standard input gets `input` and
  // then end of input (it must fit in a pipe buffer), or the null device when `input` is nothing.
  // Throws std::system_error when the child cannot be started.
  Child(const std::string& program, const std::vector<std::string>& args, const EnvOverrides& env,
        const std::optional<std::string>& input);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child that is still running.
  ~Child();

  // Reads output until `done(output so far)` holds (true) or the deadline passes (false).
  bool read_stdout_until(const std::function<bool(const std::string&)>& done,
                         Clock::time_point deadline);
  // Reads both outputs to their ends and reaps the child; at the deadline it kills the child.
  Finished finish(Clock::time_point deadline);
  void kill();

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }

 private:
  // Reads what is available within `timeout`; false once both pipes are at their ends.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Runs a child to its end, at most `timeout`.
Finished run_child(const std::string& program, const std::vector<std::string>& args,
                   const EnvOverrides& env, const std::optional<std::string>& input,
                   std::chrono::milliseconds timeout = std::chrono::seconds{10});

}  // namespace reference_cli
