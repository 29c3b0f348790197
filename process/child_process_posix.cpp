#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "harness/platform/write_posix.h"
#include "process/child_process.h"

extern char** environ;

namespace process {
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
    // The child gets its three standard streams and nothing else, even descriptors this process
    // inherited without close-on-exec: one of them could be the end of a pipe its reader waits
    // on.
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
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

// How a child ended: its exit code (-1 when a signal ended it) and that signal.
struct Ended {
  int exit_code = -1;
  std::optional<int> signal;
};

// The children this process started and has not reaped; any other child of it was adopted. A
// start holds the lock from the spawn until its child is in the set, so that a sweep never takes
// a child just started for an adopted one. Never destroyed: the cleanup at exit uses it.
struct StartedChildren {
  std::mutex mutex;
  std::unordered_set<pid_t> pids;
  // The process groups of started children that were killed: their members die of it, though
  // one may not have yet when a sweep looks, and none of them left its group.
  std::unordered_set<pid_t> killed_groups;
};

StartedChildren& started_children() {
  static StartedChildren* const children = new StartedChildren;
  return *children;
}

void forget_started(pid_t pid) {
  const std::lock_guard lock(started_children().mutex);
  started_children().pids.erase(pid);
}

struct ProcessEntry {
  pid_t pid = -1;
  char state = '?';
  pid_t parent = -1;
  pid_t group = -1;
};

// What /proc/<pid>/stat says of `pid`; nullopt once it is gone.
std::optional<ProcessEntry> process_entry(long pid) {
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/%ld/stat", pid);
  const UniqueFd file(::open(path.data(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    return std::nullopt;
  }
  std::array<char, 512> stat{};
  const ssize_t got = ::read(file.get(), stat.data(), stat.size() - 1);
  if (got <= 0) {
    return std::nullopt;
  }
  stat[static_cast<std::size_t>(got)] = '\0';
  // "pid (name) state ppid pgrp ...": the name may hold anything, so the fields start after the
  // last parenthesis.
  const char* const name_end = std::strrchr(stat.data(), ')');
  char state = '?';
  long parent = 0;
  long group = -1;
  if (name_end == nullptr ||
      std::sscanf(name_end + 1, " %c %ld %ld", &state, &parent, &group) != 3) {
    return std::nullopt;
  }
  return ProcessEntry{static_cast<pid_t>(pid), state, static_cast<pid_t>(parent),
                      static_cast<pid_t>(group)};
}

// The children of this process as /proc lists them: the parent field of each process's stat.
// (The per-thread children files would be quicker, but many kernels are built without them.)
// It reads every process on the machine, so it is the costly part of a sweep.
std::vector<ProcessEntry> children_of_this_process() {
  std::vector<ProcessEntry> children;
  const pid_t self = ::getpid();
  DIR* const proc = ::opendir("/proc");
  if (proc == nullptr) {
    return children;
  }
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') {
      continue;
    }
    if (const std::optional<ProcessEntry> process = process_entry(pid);
        process && process->parent == self) {
      children.push_back(*process);
    }
  }
  ::closedir(proc);
  return children;
}

// False only when this process has no child at all, started or adopted: then no sweep is needed.
bool has_children() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT | __WALL) ==
             0 ||
         errno != ECHILD;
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
    const ssize_t written =
        harness::write_without_sigpipe(fd_of(handle_), bytes.data(), bytes.size());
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

// A child in a group of its own is not reaped before its group has been killed: until then the
// unreaped child holds its id, so that the group id can never name another process's group.
struct ChildProcess::Impl {
  pid_t pid = -1;
  bool own_group = false;
  // How it ended, once that has been seen.
  std::optional<Ended> ended;
  // Reaped: from then on the pid may belong to another process.
  bool reaped = false;
  // kill() has ended the group, so the child may be reaped as soon as it ends.
  bool group_ended = false;
  // Readable once the child has ended, so that a wait with a deadline wakes at once; none where
  // the kernel has no pidfd_open.
  UniqueFd exit_fd;

  // Waits for the end (or only looks, when `block` is false); true once it has ended. Reaps it
  // unless it must stay unreaped for its group's sake.
  Result<bool> observe(bool block);
  // Reaps a child that has ended, once nothing needs its id any more.
  void reap_if_ended();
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
    const std::lock_guard lock(started_children().mutex);
    const int spawned = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attributes(),
                                    argv.data(), envp.data());
    if (spawned != 0) {
      return std::error_code(spawned, std::system_category());
    }
    started_children().pids.insert(pid);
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
  // Nobody else reaps our children, so the pid is still this child's.
  impl->exit_fd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return ChildProcess(std::move(impl), std::move(pipes));
}

Result<bool> ChildProcess::Impl::observe(bool block) {
  if (ended) {
    return true;
  }
  const int no_hang = block ? 0 : WNOHANG;
  if (own_group && !group_ended) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | no_hang) != 0) {
      if (errno != EINTR) {
        return last_error();
      }
    }
    if (info.si_pid == 0) {
      return false;
    }
    ended = info.si_code == CLD_EXITED ? Ended{info.si_status, std::nullopt}
                                       : Ended{-1, info.si_status};
    return true;
  }
  int status = 0;
  pid_t got = 0;
  while ((got = ::waitpid(pid, &status, no_hang)) < 0) {
    if (errno != EINTR) {
      return last_error();
    }
  }
  if (got == 0) {
    return false;
  }
  reaped = true;
  forget_started(pid);
  ended = WIFEXITED(status)
              ? Ended{WEXITSTATUS(status), std::nullopt}
              : Ended{-1, WIFSIGNALED(status) ? std::optional(WTERMSIG(status)) : std::nullopt};
  return true;
}

void ChildProcess::Impl::reap_if_ended() {
  if (ended && !reaped) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaped = true;
    forget_started(pid);
  }
}

Result<int> ChildProcess::wait() {
  pipes_.in.reset();
  Result<bool> ended = impl_->observe(/*block=*/true);
  if (!ended) {
    return ended.error();
  }
  if (impl_->group_ended) {
    impl_->reap_if_ended();
  }
  return impl_->ended->exit_code;
}

Result<bool> ChildProcess::try_wait() {
  return impl_->observe(/*block=*/false);
}

Result<bool> ChildProcess::wait_until(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    Result<bool> ended = impl_->observe(/*block=*/false);
    if (!ended || *ended || std::chrono::steady_clock::now() >= deadline) {
      return ended;
    }
    if (impl_->exit_fd.get() >= 0) {
      pollfd exit{impl_->exit_fd.get(), POLLIN, 0};
      if (::poll(&exit, 1, timeout_ms_until(deadline)) < 0 && errno != EINTR) {
        return last_error();
      }
    } else {
      const timespec millisecond{0, 1'000'000};
      ::nanosleep(&millisecond, nullptr);
    }
  }
}

std::int64_t ChildProcess::id() const {
  return impl_->pid;
}

std::error_code ChildProcess::kill() {
  // Once reaped, the pid may belong to another process. A child of its own group is reaped only
  // here, after its group was killed.
  if (impl_->reaped) {
    return {};
  }
  if (impl_->own_group) {
    const std::lock_guard lock(started_children().mutex);
    started_children().killed_groups.insert(impl_->pid);
  }
  const int killed = impl_->own_group ? ::killpg(impl_->pid, SIGKILL) : ::kill(impl_->pid, SIGKILL);
  const std::error_code error = killed == 0 ? std::error_code() : last_error();
  impl_->group_ended = impl_->own_group;
  if (impl_->own_group) {
    impl_->reap_if_ended();
  }
  return error;
}

std::optional<int> ChildProcess::end_signal() const {
  return impl_->ended ? impl_->ended->signal : std::nullopt;
}

std::error_code adopt_orphans() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L) != 0) {
    return last_error();
  }
  return {};
}

std::vector<std::int64_t> end_adopted_processes() {
  std::vector<std::int64_t> killed;
  const auto give_up = std::chrono::steady_clock::now() + kAdoptedEndLimit;
  const pid_t self = ::getpid();
  for (;;) {
    if (!has_children()) {
      return killed;
    }
    // Looked for without the lock, which every start takes: the look reads every process on the
    // machine, and many threads of a soak sweep while others start runs.
    const std::vector<ProcessEntry> seen = children_of_this_process();
    bool adopted_any = false;
    {
      // Held while deciding and killing: an adopted child stays this process's child, its id its
      // own, until this loop reaps it; a started one is in the set before it can be seen.
      const std::lock_guard lock(started_children().mutex);
      for (const ProcessEntry& candidate : seen) {
        if (started_children().pids.contains(candidate.pid)) {
          continue;
        }
        // Seen before the lock was taken: another sweep may have reaped it since, and its id may
        // now be another process's. Only a child of ours that we did not start is ours to kill.
        const std::optional<ProcessEntry> child = process_entry(candidate.pid);
        if (!child || child->parent != self) {
          continue;
        }
        adopted_any = true;
        if (child->state == 'Z') {
          int status = 0;
          ::waitpid(child->pid, &status, WNOHANG);
          continue;
        }
        ::kill(child->pid, SIGKILL);
        if (!started_children().killed_groups.contains(child->group) &&
            std::find(killed.begin(), killed.end(), child->pid) == killed.end()) {
          killed.push_back(child->pid);
        }
      }
    }
    // The processes killed leave their own children to this process: the next round takes them.
    if (!adopted_any || std::chrono::steady_clock::now() >= give_up) {
      return killed;
    }
    const timespec millisecond{0, 1'000'000};
    ::nanosleep(&millisecond, nullptr);
  }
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

}  // namespace process
