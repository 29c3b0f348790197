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

// A descriptor this process owns until it is released or closed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

// Both ends close on exec, so that no other child (started by this or another thread) keeps a
// pipe open and hides the end of input from its reader.
Result<PipeEnds> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
    return last_error();
  }
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The child's standard streams: the ends it gets and the ends this process keeps.
struct Stdio {
  PipeEnds in;
  PipeEnds out;
  PipeEnds err;
};

Result<Stdio> make_stdio(const ChildCommand& command) {
  Stdio stdio;
  Result<PipeEnds> out = make_pipe();
  if (!out) {
    return out.error();
  }
  stdio.out = std::move(*out);
  if (!command.discard_stderr) {
    Result<PipeEnds> err = make_pipe();
    if (!err) {
      return err.error();
    }
    stdio.err = std::move(*err);
  }
  if (command.stdin_mode == StdinMode::Piped) {
    Result<PipeEnds> in = make_pipe();
    if (!in) {
      return in.error();
    }
    stdio.in = std::move(*in);
  }
  return stdio;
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

// The spawn's file actions and attributes, destroyed with this.
class SpawnSetup {
 public:
  SpawnSetup(const ChildCommand& command, const Stdio& stdio) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    if (command.stdin_mode == StdinMode::Piped) {
      posix_spawn_file_actions_adddup2(&actions_, stdio.in.read.get(), STDIN_FILENO);
    } else if (command.stdin_mode == StdinMode::Empty) {
      posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions_, stdio.out.write.get(), STDOUT_FILENO);
    if (command.discard_stderr) {
      posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&actions_, stdio.err.write.get(), STDERR_FILENO);
    }
    // The child starts with the default SIGPIPE action even if this process ignores it.
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &default_signals);
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (command.own_group) {
      // A group whose id is the child's pid, so that killpg reaches whatever the child starts.
      posix_spawnattr_setpgroup(&attributes_, 0);
      flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes_, flags);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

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

int timeout_ms_until(std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    return -1;
  }
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
}

}  // namespace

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
  UniqueFd closed(fd_of(std::exchange(handle_, kNone)));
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
  UniqueFd closed(fd_of(std::exchange(handle_, kNone)));
}

struct ChildProcess::Impl {
  pid_t pid = -1;
  bool own_group = false;
  std::optional<int> status;  // set once the child has been reaped
};

// Defined where Impl is complete.
ChildProcess::ChildProcess(std::unique_ptr<Impl> impl, Pipes pipes)
    : impl_(std::move(impl)), pipes_(std::move(pipes)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::spawn_checked(const ChildCommand& command) {
  const std::string program = command.program.string();
  std::vector<std::string> argv_texts{command.arg0.value_or(program)};
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = child_environment(command);
  std::vector<char*> argv = pointers_to(argv_texts);
  std::vector<char*> envp = pointers_to(env_texts);

  Result<Stdio> stdio = make_stdio(command);
  if (!stdio) {
    return stdio.error();
  }
  pid_t pid = -1;
  {
    const SpawnSetup setup(command, *stdio);
    const int spawned = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                    argv.data(), envp.data());
    if (spawned != 0) {
      return std::error_code(spawned, std::system_category());
    }
  }
  // The child's ends close as `stdio` goes; the child holds its own copies.
  Pipes pipes;
  if (command.stdin_mode == StdinMode::Piped) {
    pipes.in.emplace(stdio->in.write.release());
  }
  pipes.out.emplace(stdio->out.read.release());
  if (!command.discard_stderr) {
    pipes.err.emplace(stdio->err.read.release());
  }
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->own_group = command.own_group;
  return ChildProcess(std::move(impl), std::move(pipes));
}

Result<int> ChildProcess::wait() {
  pipes_.in.reset();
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

namespace child_process_platform {

Result<std::array<bool, 2>> wait_readable(std::array<const OutputPipe*, 2> pipes,
                                          std::chrono::steady_clock::time_point deadline) {
  std::array<pollfd, 2> polled{};
  std::array<std::size_t, 2> index_of{};
  nfds_t count = 0;
  for (std::size_t i = 0; i < pipes.size(); ++i) {
    if (pipes[i] != nullptr) {
      polled[count] = {fd_of(pipes[i]->native_handle()), POLLIN, 0};
      index_of[count] = i;
      ++count;
    }
  }
  std::array<bool, 2> ready{};
  const int result = ::poll(polled.data(), count, timeout_ms_until(deadline));
  if (result < 0) {
    if (errno == EINTR) {
      return ready;
    }
    return last_error();
  }
  for (nfds_t i = 0; i < count; ++i) {
    ready[index_of[i]] = polled[i].revents != 0;
  }
  return ready;
}

}  // namespace child_process_platform

}  // namespace race
