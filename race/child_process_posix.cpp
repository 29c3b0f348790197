#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "race/child_process.h"

extern char** environ;

namespace race {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

int fd_of(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Both ends close on exec, so that no other child (started by this or another thread) keeps a
// pipe open and hides the end of input from its reader.
Result<std::array<int, 2>> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return last_error();
  }
  return fds;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The inherited environment (unless the command shuts it out) with the overrides applied: an
// override replaces the inherited entry of the same name, and a later override replaces an
// earlier one.
std::vector<std::string> child_environment(const ChildCommand& command) {
  std::vector<std::string> entries;
  for (char** entry = environ; command.inherit_env && entry != nullptr && *entry != nullptr;
       ++entry) {
    entries.emplace_back(*entry);
  }
  for (const auto& [name, value] : command.env) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// A write to a pipe whose reader has gone raises SIGPIPE, which would end this process. Block it
// on this thread for the one write and swallow the signal the write raised, instead of changing
// the process-wide disposition that the harness's own output relies on.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  const ssize_t written = ::write(fd, data, size);
  const int write_errno = errno;
  if (written < 0 && write_errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = write_errno;
  return written;
}

int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits up to `timeout_ms` (-1: without limit) for the held pipes, then reads once from each that
// is ready, so that a child filling one pipe never stalls while the other is read. False once
// neither pipe is held.
Result<bool> read_ready(std::optional<OutputPipe>& out, std::optional<OutputPipe>& err,
                        ChildOutput& output, int timeout_ms) {
  struct Source {
    std::optional<OutputPipe>* pipe;
    std::string* text;
  };
  std::array<Source, 2> sources{{{&out, &output.out}, {&err, &output.err}}};
  std::array<pollfd, 2> polled{};
  std::array<Source*, 2> polled_sources{};
  nfds_t count = 0;
  for (Source& source : sources) {
    if (source.pipe->has_value()) {
      polled[count] = {fd_of((*source.pipe)->native_handle()), POLLIN, 0};
      polled_sources[count] = &source;
      ++count;
    }
  }
  if (count == 0) {
    return false;
  }
  const int ready = ::poll(polled.data(), count, timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) {
      return true;
    }
    return last_error();
  }
  // On the heap: the calling thread may run on a small stack (MIN_STACK).
  std::vector<char> chunk(8192);
  for (nfds_t i = 0; i < count; ++i) {
    if (polled[i].revents == 0) {
      continue;
    }
    Source& source = *polled_sources[i];
    Result<std::size_t> got = (*source.pipe)->read(chunk);
    if (!got) {
      return got.error();
    }
    if (*got == 0) {
      source.pipe->reset();
    } else {
      source.text->append(chunk.data(), *got);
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

std::error_code InputPipe::write_all(std::string_view bytes) {
  if (handle_ == kNone) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  while (!bytes.empty()) {
    const ssize_t written = write_without_sigpipe(fd_of(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

void InputPipe::close() {
  int fd = fd_of(handle_);
  close_fd(fd);
  handle_ = kNone;
}

OutputPipe& OutputPipe::operator=(OutputPipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

Result<std::size_t> OutputPipe::read(std::span<char> buffer) {
  if (handle_ == kNone) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  for (;;) {
    const ssize_t got = ::read(fd_of(handle_), buffer.data(), buffer.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return last_error();
    }
  }
}

void OutputPipe::close() {
  int fd = fd_of(handle_);
  close_fd(fd);
  handle_ = kNone;
}

struct ChildProcess::Impl {
  pid_t pid = -1;
  bool own_group = false;
  std::optional<int> status;  // set once the child has been reaped
  std::optional<InputPipe> in;
  std::optional<OutputPipe> out;
  std::optional<OutputPipe> err;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::spawn(const ChildCommand& command) {
  const std::string program = command.program.string();
  bool nul = holds_nul(program) || (command.arg0 && holds_nul(*command.arg0));
  for (const std::string& arg : command.args) {
    nul = nul || holds_nul(arg);
  }
  for (const auto& [name, value] : command.env) {
    nul = nul || holds_nul(name) || holds_nul(value) || name.find('=') != std::string::npos;
  }
  if (nul) {
    return std::make_error_code(std::errc::invalid_argument);
  }

  std::vector<std::string> argv_texts{command.arg0.value_or(program)};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = child_environment(command);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  // Each pipe's child end is closed here once the child holds its copy.
  std::array<int, 2> in{-1, -1};
  std::array<int, 2> out{-1, -1};
  std::array<int, 2> err{-1, -1};
  auto close_all = [&] {
    for (auto* pipe : {&in, &out, &err}) {
      close_fd((*pipe)[0]);
      close_fd((*pipe)[1]);
    }
  };
  for (auto* pipe : {&out, &err}) {
    if (pipe == &err && command.discard_stderr) {
      continue;
    }
    Result<std::array<int, 2>> made = make_pipe();
    if (!made) {
      close_all();
      return made.error();
    }
    *pipe = *made;
  }
  if (command.stdin_mode == StdinMode::Piped) {
    Result<std::array<int, 2>> made = make_pipe();
    if (!made) {
      close_all();
      return made.error();
    }
    in = *made;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (command.stdin_mode == StdinMode::Piped) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else if (command.stdin_mode == StdinMode::Empty) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  if (command.discard_stderr) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  }

  // The child starts with the default SIGPIPE action even if this process ignores it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (command.own_group) {
    // A group whose id is the child's pid, so that killpg reaches whatever the child starts.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);

  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    close_all();
    return std::error_code(spawned, std::system_category());
  }

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->own_group = command.own_group;
  if (command.stdin_mode == StdinMode::Piped) {
    impl->in.emplace(std::exchange(in[1], -1));
  }
  impl->out.emplace(std::exchange(out[0], -1));
  if (!command.discard_stderr) {
    impl->err.emplace(std::exchange(err[0], -1));
  }
  close_all();
  return ChildProcess(std::move(impl));
}

std::optional<InputPipe> ChildProcess::take_stdin() {
  return std::exchange(impl_->in, {});
}
std::optional<OutputPipe> ChildProcess::take_stdout() {
  return std::exchange(impl_->out, {});
}
std::optional<OutputPipe> ChildProcess::take_stderr() {
  return std::exchange(impl_->err, {});
}

Result<ChildOutput> ChildProcess::read_outputs() {
  impl_->in.reset();
  ChildOutput output;
  for (;;) {
    Result<bool> open = read_ready(impl_->out, impl_->err, output, -1);
    if (!open) {
      return open.error();
    }
    if (!*open) {
      return output;
    }
  }
}

Result<bool> ChildProcess::read_some_outputs(ChildOutput& output,
                                             std::chrono::steady_clock::time_point deadline) {
  int timeout_ms = -1;
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
        left.count(), 0, std::numeric_limits<int>::max()));
  }
  return read_ready(impl_->out, impl_->err, output, timeout_ms);
}

Result<int> ChildProcess::wait() {
  impl_->in.reset();
  if (impl_->status) {
    return exit_code_of(*impl_->status);
  }
  int status = 0;
  while (::waitpid(impl_->pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return last_error();
    }
  }
  impl_->status = status;
  return exit_code_of(status);
}

Result<bool> ChildProcess::try_wait() {
  if (impl_->status) {
    return true;
  }
  int status = 0;
  const pid_t reaped = ::waitpid(impl_->pid, &status, WNOHANG);
  if (reaped < 0) {
    return last_error();
  }
  if (reaped == 0) {
    return false;
  }
  impl_->status = status;
  return true;
}

std::int64_t ChildProcess::id() const {
  return impl_->pid;
}

std::error_code ChildProcess::kill() {
  // Once reaped, the pid may belong to another process.
  if (impl_->status) {
    return {};
  }
  const int killed = impl_->own_group ? ::killpg(impl_->pid, SIGKILL) : ::kill(impl_->pid, SIGKILL);
  if (killed != 0) {
    return last_error();
  }
  return {};
}

std::optional<int> ChildProcess::end_signal() const {
  if (impl_->status && WIFSIGNALED(*impl_->status)) {
    return WTERMSIG(*impl_->status);
  }
  return std::nullopt;
}

}  // namespace race
