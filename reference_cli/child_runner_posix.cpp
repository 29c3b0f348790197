/*
 * Starts a child with posix_spawn and collects its output through two pipes until a deadline. The
 * constructor wires up the pipes and writes the input. After that pump does all the reading: it
 * moves bytes into out_ and err_ and marks a finished pipe by setting its descriptor to -1.
 * read_stdout_until and finish call it in a loop with the time left, and finish then reaps the
 * child so that the destructor need not.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "reference_cli/child_runner.h"

extern char** environ;

namespace reference_cli {
namespace {

// Reads errno, so no other call may come between the failing one and this.
std::system_error last_error(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

// Close-on-exec, so that a child started by another thread does not inherit our pipe ends and
// keep them open.
void make_pipe(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw last_error("pipe2");
  }
}

// Inherited entries with an overridden name are dropped rather than left beside the new ones: A=1,
// B=2 with the override A=3 gives B=2, A=3.
std::vector<std::string> build_environment(const EnvOverrides& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const auto& [key, value] : overrides) {
      overridden = overridden || key == name;
    }
    if (!overridden) {
      entries.emplace_back(text);
    }
  }
  for (const auto& [key, value] : overrides) {
    entries.push_back(key + "=" + value);
  }
  return entries;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged. The null at the end
// marks the end of the array for posix_spawn.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) {
    pointers.push_back(text.data());
  }
  pointers.push_back(nullptr);
  return pointers;
}

// A child that exits before reading its input must not kill us with SIGPIPE.
void ignore_sigpipe() {
  static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignored;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const EnvOverrides& env, const std::optional<std::string>& input) {
  ignore_sigpipe();
  int in[2], out[2], err[2];
  make_pipe(in);
  make_pipe(out);
  make_pipe(err);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // The copies made at 0, 1 and 2 are not close-on-exec, so the child keeps those while the
  // original pipe ends vanish at exec.
  if (input) {
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = build_environment(env);
  const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr,
                                    pointers_to(argv_texts).data(), pointers_to(env_texts).data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends had to be closed here first: a read reports the end only once no process
  // holds the write end.
  out_fd_ = out[0];
  err_fd_ = err[0];
  // posix_spawn returns its error number instead of setting errno. The destructor does not run
  // when a constructor throws, so the remaining pipe ends are closed by hand.
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out_fd_);
    ::close(err_fd_);
    throw std::system_error(spawned, std::generic_category(), "posix_spawn " + program);
  }
  if (input) {
    // A child that exits without reading gets EPIPE here, which the test sees in its output.
    std::size_t written = 0;
    while (written < input->size()) {
      const ssize_t n = ::write(in[1], input->data() + written, input->size() - written);
      if (n <= 0) {
        break;
      }
      written += static_cast<std::size_t>(n);
    }
  }
  ::close(in[1]);
}

Child::~Child() {
  // The kill comes first because this waitpid blocks until the child has ended.
  if (!reaped_) {
    kill();
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

bool Child::pump(std::chrono::milliseconds timeout) {
  // poll skips a negative descriptor and leaves its revents at 0, so one finished pipe does not
  // disturb reading the other.
  pollfd fds[2] = {{.fd = out_fd_, .events = POLLIN, .revents = 0},
                   {.fd = err_fd_, .events = POLLIN, .revents = 0}};
  if (out_fd_ < 0 && err_fd_ < 0) {
    return false;
  }
  // A timeout or an interrupted poll is not the end of the output; the callers check the deadline
  // again themselves.
  if (::poll(fds, 2, static_cast<int>(timeout.count())) <= 0) {
    return true;
  }
  int* owners[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  for (int i = 0; i < 2; ++i) {
    // Any event leads to a read, not just POLLIN: a hang-up without data makes read return 0,
    // which closes the pipe below.
    if (fds[i].revents == 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(*owners[i], buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else {
      ::close(*owners[i]);
      *owners[i] = -1;
    }
  }
  return true;
}

bool Child::read_stdout_until(const std::function<bool(const std::string&)>& done,
                              Clock::time_point deadline) {
  while (!done(out_)) {
    // Rounding up turns 0.3 ms into 1 ms; rounding down would give 0 and stop before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !pump(left)) {
      return done(out_);
    }
  }
  return true;
}

Finished Child::finish(Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !pump(left)) {
      break;
    }
  }
  int status = 0;
  pid_t waited = 0;
  // With WNOHANG a result of 0 means still running. Polling keeps the deadline in force for a
  // child that closed its outputs but runs on.
  while ((waited = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds{200});
  }
  bool timed_out = waited == 0;
  if (timed_out) {
    kill();
    ::waitpid(pid_, &status, 0);
  }
  reaped_ = true;
  // The status of a child killed at the deadline is left out, so its exit code stays -1.
  const bool exited = !timed_out && WIFEXITED(status);
  return Finished{.exit_code = exited ? WEXITSTATUS(status) : -1, .out = out_, .err = err_};
}

void Child::kill() {
  ::kill(pid_, SIGKILL);
}

Finished run_child(const std::string& program, const std::vector<std::string>& args,
                   const EnvOverrides& env, const std::optional<std::string>& input,
                   std::chrono::milliseconds timeout) {
  Child child(program, args, env, input);
  return child.finish(Clock::now() + timeout);
}

}  // namespace reference_cli
