// What both platforms do alike: checking a command, moving pipes, handing them out and reading
// them. The system calls live in child_process_posix.cpp and child_process_windows.cpp.
#include "process/child_process.h"

namespace process {
namespace {

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Every text must reach the child as it is: a NUL would cut it short, and a `=` in a name would
// set another variable than the one named.
bool is_valid(const ChildCommand& command) {
  if (holds_nul(command.program.string()) || (command.arg0 && holds_nul(*command.arg0))) {
    return false;
  }
  for (const std::string& arg : command.args) {
    if (holds_nul(arg)) {
      return false;
    }
  }
  for (const auto& [name, value] : command.env) {
    if (holds_nul(name) || holds_nul(value) || name.find('=') != std::string::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

InputPipe& InputPipe::operator=(InputPipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

Result<ChildProcess> ChildProcess::spawn(const ChildCommand& command) {
  if (!is_valid(command)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  return spawn_checked(command);
}

std::optional<InputPipe> ChildProcess::take_stdin() {
  return std::exchange(pipes_.in, {});
}
std::optional<OutputPipe> ChildProcess::take_stdout() {
  return std::exchange(pipes_.out, {});
}
std::optional<OutputPipe> ChildProcess::take_stderr() {
  return std::exchange(pipes_.err, {});
}

Result<bool> ChildProcess::read_some_outputs(ChildOutput& output,
                                             std::chrono::steady_clock::time_point deadline) {
  const std::array<std::optional<OutputPipe>*, 2> pipes{&pipes_.out, &pipes_.err};
  const std::array<std::string*, 2> texts{&output.out, &output.err};
  if (!pipes_.out && !pipes_.err) {
    return false;
  }
  Result<std::array<bool, 2>> ready = child_process_platform::wait_readable(
      {pipes_.out ? &*pipes_.out : nullptr, pipes_.err ? &*pipes_.err : nullptr}, deadline);
  if (!ready) {
    return ready.error();
  }
  // On the heap: the calling thread may run on a small stack (MIN_STACK).
  std::vector<char> chunk;
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    if (!(*ready)[i]) {
      continue;
    }
    chunk.resize(8192);
    Result<std::size_t> got = (*pipes[i])->read(chunk);
    if (!got) {
      return got.error();
    }
    if (*got == 0) {
      pipes[i]->reset();
    } else {
      texts[i]->append(chunk.data(), *got);
    }
  }
  return true;
}

}  // namespace process
