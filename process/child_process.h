#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/base/result.h"

namespace process {

using harness::Result;

enum class StdinMode { Piped, Inherited, Empty };

// What to start: the program by absolute path (never searched for, never through a shell), its
// arguments without the program name, and variables set on top of the inherited environment in
// list order. Standard output is always a pipe, and so is standard error unless discarded.
struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  StdinMode stdin_mode = StdinMode::Inherited;
  // The program name the child sees; the program's path when empty.
  std::optional<std::string> arg0 = std::nullopt;
  // When false, the child's environment is `env` alone, so that nothing of this process's
  // environment reaches it.
  bool inherit_env = true;
  // Starts the child in a group of its own (a process group on POSIX, a job object on Windows),
  // so that kill() ends it together with whatever it started.
  bool own_group = false;
  // Sends standard error to the null device instead of a pipe, for a child whose messages nobody
  // reads and that must never block on a full pipe.
  bool discard_stderr = false;
};

// The write end of a child's standard input. Closing it (or dropping it) is the child's end of
// input.
class InputPipe {
 public:
  explicit InputPipe(std::intptr_t handle) : handle_(handle) {}
  InputPipe(InputPipe&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  InputPipe& operator=(InputPipe&& other) noexcept;
  ~InputPipe() { close(); }

  // Writes all of `bytes`, retrying short writes. A child that closed its input makes this
  // return an error (a broken pipe); it never raises a signal in this process.
  std::error_code write_all(std::string_view bytes);
  void close();

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_;
};

// The read end of a child's standard output or standard error.
class OutputPipe {
 public:
  explicit OutputPipe(std::intptr_t handle) : handle_(handle) {}
  OutputPipe(OutputPipe&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}
  OutputPipe& operator=(OutputPipe&& other) noexcept;
  ~OutputPipe() { close(); }

  // Blocks until some bytes arrive; 0 means the end of input.
  Result<std::size_t> read(std::span<char> buffer);
  void close();

  std::intptr_t native_handle() const { return handle_; }

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_;
};

// Everything a child wrote to its standard output and standard error.
struct ChildOutput {
  std::string out;
  std::string err;
};

// A started child. Dropping it closes the pipes it still holds but neither kills nor waits for
// the child; stopping a child is an explicit kill(). One exception: on Windows, a child started
// in its own group ends when the handle is dropped, since closing its job kills the job's
// processes. Use from one thread at a time.
class ChildProcess {
 public:
  // Starts the child. Errors: the program cannot be executed, an argument or variable holds a
  // NUL byte or a variable's name holds `=` (invalid argument), or pipes cannot be made.
  static Result<ChildProcess> spawn(const ChildCommand& command);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  // Hand the pipe over to the caller; empty when it was not piped or is already taken.
  std::optional<InputPipe> take_stdin();
  std::optional<OutputPipe> take_stdout();
  std::optional<OutputPipe> take_stderr();

  // Waits until `deadline` at most for bytes on the output pipes still held, appends what arrives
  // to `output` and drops a pipe at its end. Both pipes are read as bytes arrive, so that a child
  // filling one never stalls while the other is read. False once no output pipe is held.
  Result<bool> read_some_outputs(ChildOutput& output,
                                 std::chrono::steady_clock::time_point deadline);

  // Waits for the child to end; its exit code, or -1 when it ended without one (a signal, or
  // kill()).
  Result<int> wait();
  // Whether the child has ended, without blocking.
  Result<bool> try_wait();
  // Waits until the child has ended or `deadline` has passed; whether it has ended. Wakes as the
  // child ends, not at a later look.
  Result<bool> wait_until(std::chrono::steady_clock::time_point deadline);
  // Forced termination, of the child's whole group when it has one of its own. Harmless once the
  // child has ended.
  std::error_code kill();
  // The signal that ended the child, once it has been waited for; empty when it exited by itself
  // and always on Windows.
  std::optional<int> end_signal() const;
  // The system's id of the child process.
  std::int64_t id() const;

 private:
  // The platform's part: the process (and its group) and the system calls on it.
  struct Impl;
  // The pipes the child was started with, this process's ends.
  struct Pipes {
    std::optional<InputPipe> in;
    std::optional<OutputPipe> out;
    std::optional<OutputPipe> err;
  };

  ChildProcess(std::unique_ptr<Impl> impl, Pipes pipes);
  // Starts a command whose texts have been checked.
  static Result<ChildProcess> spawn_checked(const ChildCommand& command);

  std::unique_ptr<Impl> impl_;
  Pipes pipes_;
};

// Makes this process the reaper of the orphans among its descendants (a child subreaper on Linux),
// so that a process that leaves its group or session stays a descendant, and one whose parent
// ends becomes this process's child, within reach of end_adopted_processes. Nothing elsewhere: on
// Windows a child's job object already holds every process it starts. Errors as the system's.
std::error_code adopt_orphans();

// How long end_adopted_processes goes on while new orphans keep arriving.
inline constexpr std::chrono::seconds kAdoptedEndLimit{3};

// Kills every process this process adopted (a child it did not start itself) and, as each ends,
// the orphans it leaves, and reaps them; the ids of those it killed, in that order, but for the
// members of a group that ChildProcess::kill ended, which die of that and left no group. A few
// seconds at most, however fast they fork. Empty on Windows. Any thread.
std::vector<std::int64_t> end_adopted_processes();

namespace child_process_platform {

// Waits until `deadline` at most until one of the pipes given (null: not held) has bytes to read
// or has reached its end; which of them have. None when the deadline passes first.
Result<std::array<bool, 2>> wait_readable(std::array<const OutputPipe*, 2> pipes,
                                          std::chrono::steady_clock::time_point deadline);

}  // namespace child_process_platform

}  // namespace process
