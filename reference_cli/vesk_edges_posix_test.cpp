// The reference vesk at the edges that only POSIX can set up: closed and non-blocking standard
// streams, outputs that fail part way, resource limits, file modes, links and pipes in its state.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef VESK_WATCHES_WITH_INOTIFY
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/testing/eventually.h"
#include "harness/testing/read_file.h"
#include "reference_cli/testing/vesk_home.h"

extern char** environ;

namespace reference_cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using harness::fixture::eventually;
using harness::fixture::read_file;
using harness::fixture::write_file;
using testing::kVeskWait;

constexpr int kClosed = -1;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (fs::directory_iterator it(folder, ignored), end; it != end; it.increment(ignored)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A descriptor that closes itself.
struct Fd {
  int fd = kClosed;
  explicit Fd(int opened = kClosed) : fd(opened) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) {
      ::close(fd);
    }
    fd = kClosed;
  }
};

// How to start vesk: the descriptors that become its standard streams (kClosed: none at all),
// resource limits, and variables on top of this process's environment.
struct Launch {
  std::vector<std::string> args;
  int in = kClosed;
  int out = kClosed;
  int err = kClosed;
  std::vector<std::pair<int, rlim_t>> limits;
  std::vector<std::string> env;
  std::optional<uid_t> user = std::nullopt;  // run as this user and group id
};

// A vesk child started by fork and exec, so that its standard streams can be anything; dropping
// it kills and reaps a child not yet reaped.
class RawChild {
 public:
  explicit RawChild(const Launch& launch) {
    std::vector<std::string> args{VESK_EXECUTABLE};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = launch.env;
    const auto set_by_launch = [&](std::string_view name) {
      return std::any_of(launch.env.begin(), launch.env.end(), [&](const std::string& entry) {
        return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
      });
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string_view name = text.substr(0, text.find('='));
      if (name != "VESK_SESSION_ID" && !set_by_launch(name)) {
        env.emplace_back(text);
      }
    }
    std::vector<char*> envp;
    for (std::string& entry : env) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) {
      throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on. The test's own descriptors are close-on-exec.
      const int sources[3] = {launch.in, launch.out, launch.err};
      for (int target = 0; target < 3; ++target) {
        if (sources[target] == kClosed) {
          ::close(target);
        } else {
          ::dup2(sources[target], target);
        }
      }
      for (const auto& [resource, limit] : launch.limits) {
        const rlimit value{limit, limit};
        ::setrlimit(resource, &value);
      }
      if (launch.user && (::setgid(*launch.user) != 0 || ::setuid(*launch.user) != 0)) {
        ::_exit(126);
      }
      ::signal(SIGXFSZ, SIG_IGN);  // a file size limit fails the write instead of killing
      ::umask(022);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  RawChild(const RawChild&) = delete;
  RawChild& operator=(const RawChild&) = delete;
  ~RawChild() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit code; -1 when it ended by a signal or was killed after `timeout`.
  int wait(std::chrono::milliseconds timeout) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class VeskEdges : public ::testing::Test {
 protected:
  VeskEdges() { fs::create_directory(home_.path() / "io"); }

  fs::path mailbox() const { return home_.mailbox("box"); }
  fs::path io(const std::string& name) const { return home_.path() / "io" / name; }

  int open_io(const std::string& name, int flags) {
    opened_.push_back(std::make_unique<Fd>(::open(io(name).c_str(), flags | O_CLOEXEC, 0600)));
    return opened_.back()->fd;
  }
  int input_from(const std::string& name, const std::string& bytes) {
    write_file(io(name), bytes);
    return open_io(name, O_RDONLY);
  }

  Launch launch(std::vector<std::string> args) {
    const std::string tag = std::to_string(++runs_);
    Launch how{.args = std::move(args),
               .in = input_from("in" + tag, ""),
               .out = open_io("out" + tag, O_WRONLY | O_CREAT | O_TRUNC),
               .err = open_io("err" + tag, O_WRONLY | O_CREAT | O_TRUNC),
               .limits = {},
               .env = home_.env_entries()};
    last_tag_ = tag;
    return how;
  }
  // What the latest launch wrote to its standard output and error files.
  std::string last_out() const { return read_file(io("out" + last_tag_)); }
  std::string last_err() const { return read_file(io("err" + last_tag_)); }

  Ran run(const Launch& how) {
    RawChild child(how);
    const int code = child.wait(kVeskWait);
    return {code, read_file(io("out" + last_tag_)), read_file(io("err" + last_tag_))};
  }
  Ran run(std::vector<std::string> args, const std::string& input = "") {
    Launch how = launch(std::move(args));
    how.in = input_from("in" + last_tag_, input);
    return run(how);
  }
  Ran send(const std::string& body) { return run({"send", "box", "tester"}, body); }

  // A session that hook checks find, without a listener running.
  void publish_session(const std::string& session_id) {
    fs::create_directories(mailbox());
    write_file(mailbox() / "info.json", R"({"session_id":")" + session_id + R"("})");
  }
  Ran hook_check() { return run({"hook-check"}, R"({"session_id":"s1"})"); }

  std::vector<std::string> inbox() const { return names_in(mailbox() / "inbox"); }
  std::vector<std::string> claimed() const { return names_in(mailbox() / "claimed"); }

  testing::VeskHome home_{"vesk_edges_test"};
  std::vector<std::unique_ptr<Fd>> opened_;
  int runs_ = 0;
  std::string last_tag_;
};

// Reads from `fd` until `bytes` holds `count` bytes, the writer closes, or the deadline.
void read_into(int fd, std::string& bytes, std::size_t count) {
  const auto deadline = Clock::now() + kVeskWait;
  char chunk[65536];
  while (bytes.size() < count && Clock::now() < deadline) {
    pollfd in{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&in, 1, 10) <= 0) {
      continue;
    }
    const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (got <= 0) {
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
}

// A closed standard output would hand its descriptor to the next file opened: the listener's
// lock file then got every body. A consumer without an output claims nothing.
TEST_F(VeskEdges, ConsumerWithClosedStandardOutputClaimsNothing) {
  ASSERT_EQ(send("waiting").exit_code, 0);
  publish_session("s1");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* err;
  };
  const Case cases[] = {
      {"listener",
       {"poll", "box", "listen", "--setup"},
       1,
       "vesk: listener \"box\" cannot stream: standard output is closed\n"},
      {"hook-check",
       {"hook-check"},
       0,
       "vesk: hook-check: standard output is closed; nothing delivered\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Launch how = launch(c.args);
    how.in = input_from("hook", R"({"session_id":"s1"})");
    how.out = kClosed;
    const Ran result = run(how);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(inbox().size(), 1u);
    EXPECT_EQ(claimed().size(), 0u);
    EXPECT_EQ(read_file(mailbox() / "listener.lock"), "");
  }
  // Without standard input, send says so instead of sending an empty message.
  Launch how = launch({"send", "box", "tester"});
  how.in = kClosed;
  const Ran no_input = run(how);
  EXPECT_EQ(no_input.exit_code, 1);
  EXPECT_EQ(no_input.err, "vesk: cannot read the message: standard input is closed\n");
  EXPECT_EQ(inbox().size(), 1u);

  EXPECT_EQ(hook_check().out, "waiting\n");
}

// A full non-blocking pipe used to cut the body, put the message back for a second, whole
// delivery, and end the listener.
TEST_F(VeskEdges, ListenerWaitsForRoomOnNonBlockingOutputAndDeliversOnce) {
  std::string body(1 << 20, 'x');
  for (std::size_t i = 0; i < body.size(); i += 1000) {
    body[i] = static_cast<char>('a' + i / 1000 % 26);
  }
  ASSERT_EQ(send(body).exit_code, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Fd reader(pipe_fds[0]);
  Fd writer(pipe_fds[1]);
  ASSERT_EQ(::fcntl(writer.fd, F_SETFL, O_NONBLOCK), 0);
  const int capacity = ::fcntl(reader.fd, F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);

  Launch how = launch({"poll", "box", "listen", "--setup"});
  const std::string listener_tag = last_tag_;
  how.out = writer.fd;
  RawChild listener(how);
  writer.reset();
  // Let the pipe fill before reading anything.
  EXPECT_TRUE(eventually(
      [&] {
        int queued = 0;
        return ::ioctl(reader.fd, FIONREAD, &queued) == 0 && queued >= capacity;
      },
      kVeskWait));
  std::string out;
  read_into(reader.fd, out, body.size() + 1);
  const Ran stop = run({"stop", "box"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(listener.wait(kVeskWait), 0);
  read_into(reader.fd, out, body.size() + 2);
  EXPECT_TRUE(out == body + "\n") << out.size() << " bytes out";
  EXPECT_EQ(read_file(io("err" + listener_tag)), "");
  EXPECT_EQ(inbox().size(), 0u);
  EXPECT_EQ(claimed().size(), 0u);
}

// An output that fails before any byte went out leaves the message for the next consumer; one that
// fails part way must not lead to a second, whole delivery. Errors carry their real cause.
TEST_F(VeskEdges, FailedOutputPutsBackOnlyWhatNobodySaw) {
  publish_session("s1");
  ASSERT_EQ(send("to a full disk").exit_code, 0);
  Launch full = launch({"hook-check"});
  full.in = input_from("hook", R"({"session_id":"s1"})");
  Fd dev_full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  full.out = dev_full.fd;
  const Ran on_full_disk = run(full);
  EXPECT_EQ(on_full_disk.exit_code, 0);
  EXPECT_EQ(on_full_disk.err, "vesk: hook-check: cannot deliver: No space left on device\n");
  EXPECT_EQ(inbox().size(), 1u);
  EXPECT_EQ(claimed().size(), 0u);
  EXPECT_EQ(hook_check().out, "to a full disk\n");

  const std::string body(1 << 20, 'y');
  ASSERT_EQ(send(body).exit_code, 0);
  const std::string message = inbox().at(0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  Fd reader(pipe_fds[0]);
  Fd writer(pipe_fds[1]);
  Launch cut = launch({"hook-check"});
  cut.in = input_from("hook", R"({"session_id":"s1"})");
  cut.out = writer.fd;
  RawChild hook(cut);
  writer.reset();
  std::string seen;
  read_into(reader.fd, seen, 1);
  reader.reset();  // the reader goes away part way through the body
  EXPECT_EQ(hook.wait(kVeskWait), 0);
  const std::string err = last_err();
  EXPECT_EQ(err.rfind("vesk: hook-check: cannot deliver: Broken pipe after ", 0), 0u) << err;
  EXPECT_NE(err.find(" of 1048577 bytes of message \"" + message + "\"; it stays in claimed/" +
                     message + "."),
            std::string::npos)
      << err;
  EXPECT_EQ(inbox().size(), 0u);
  EXPECT_EQ(claimed().size(), 1u);
  const Ran after = hook_check();
  EXPECT_TRUE(after.out.empty()) << after.out.size() << " bytes delivered again";
  EXPECT_EQ(after.err, "");
}

// Reading a claimed message can fail (here: no memory for its body). It used to stay in claimed/
// for ever; now it goes back to the inbox for a consumer that can read it.
TEST_F(VeskEdges, MessageThatCannotBeReadIsPutBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address space limit";
#else
  publish_session("s1");
  ASSERT_EQ(send("first").exit_code, 0);
  const std::string first = inbox().at(0);
  const std::string big_body(32 << 20, 'z');
  write_file(mailbox() / "inbox" / "0-big", "tester\n" + big_body);

  Launch limited = launch({"hook-check"});
  limited.in = input_from("hook", R"({"session_id":"s1"})");
  limited.limits = {{RLIMIT_AS, rlim_t{24} << 20}};
  const Ran starved = run(limited);
  EXPECT_EQ(starved.exit_code, 0);
  EXPECT_EQ(starved.out, "first\n");
  EXPECT_EQ(starved.err,
            "vesk: hook-check: cannot read message \"0-big\": Cannot allocate memory; it was put "
            "back in the inbox\n");
  EXPECT_EQ(inbox(), std::vector<std::string>{"0-big"});
  EXPECT_EQ(claimed().size(), 0u);
  const Ran later = hook_check();
  EXPECT_TRUE(later.out == big_body + "\n") << later.out.size() << " bytes out";
  EXPECT_EQ(later.err, "");
#endif
}

// A folder, a link or a pipe in the inbox is no message: it used to stop the listener (or have it
// print the file a link points to). Each is set aside with one line, and streaming goes on.
TEST_F(VeskEdges, NonRegularInboxEntriesAreSetAsideAndNeverFollowed) {
  ASSERT_EQ(send("real message").exit_code, 0);
  const fs::path inbox_dir = mailbox() / "inbox";
  write_file(home_.path() / "secret", "secret text");
  fs::create_directory(inbox_dir / "0-folder");
  fs::create_symlink(home_.path() / "secret", inbox_dir / "1-link");
  ASSERT_EQ(::mkfifo((inbox_dir / "2-pipe").c_str(), 0600), 0);

  RawChild listener(launch({"poll", "box", "listen", "--setup"}));
  const std::string listener_tag = last_tag_;
  EXPECT_TRUE(eventually([&] { return last_out() == "real message\n"; }, kVeskWait)) << last_out();
  const Ran stop = run({"stop", "box"});
  EXPECT_EQ(stop.exit_code, 0) << stop.err;
  EXPECT_EQ(listener.wait(kVeskWait), 0);
  EXPECT_EQ(read_file(io("out" + listener_tag)), "real message\n");

  const std::vector<std::string> rejected = names_in(mailbox() / "rejected");
  ASSERT_EQ(rejected.size(), 3u);
  std::string expected_err;
  for (const std::string& entry : rejected) {
    const std::string name = entry.substr(0, entry.find('.'));
    expected_err += "vesk: listener \"box\": inbox entry \"" + name +
                    "\" is not a regular file; moved it to rejected/" + entry + "\n";
  }
  EXPECT_EQ(read_file(io("err" + listener_tag)), expected_err);
  EXPECT_TRUE(fs::is_directory(mailbox() / "rejected" / rejected[0]));
  EXPECT_TRUE(fs::is_symlink(mailbox() / "rejected" / rejected[1]));
  EXPECT_TRUE(fs::is_fifo(mailbox() / "rejected" / rejected[2]));
  EXPECT_EQ(mode_of(mailbox() / "rejected"), 0700u);
  EXPECT_EQ(inbox().size(), 0u);
  EXPECT_EQ(claimed().size(), 0u);
}

// Other local users must not read the bodies: every folder is 0700 and every file 0600, whatever
// the umask (022 here) would allow.
TEST_F(VeskEdges, StateIsPrivateToTheUser) {
  ASSERT_EQ(send("private").exit_code, 0);
  const std::string message = inbox().at(0);
  RawChild listener(launch({"poll", "other", "listen", "--setup"}));
  const fs::path other = home_.path() / ".zeb" / "veskery" / "other";
  EXPECT_TRUE(eventually([&] { return fs::exists(other / "info.json"); }, kVeskWait));
  EXPECT_EQ(run({"stop", "other"}).exit_code, 0);
  EXPECT_EQ(listener.wait(kVeskWait), 0);

  for (const fs::path& dir :
       {home_.path() / ".zeb", home_.path() / ".zeb" / "veskery", mailbox(), mailbox() / "inbox",
        mailbox() / "claimed", mailbox() / "staging", other, other / "inbox"}) {
    EXPECT_EQ(mode_of(dir), 0700u) << dir;
  }
  for (const fs::path& file : {mailbox() / "inbox" / message, other / "info.json",
                               other / "listener.lock", other / "pulse"}) {
    EXPECT_EQ(mode_of(file), 0600u) << file;
  }
}

// A link in place of the lock or the pulse file used to be followed, so the listener locked,
// created or touched whatever it pointed to.
TEST_F(VeskEdges, ListenerRefusesLinksInPlaceOfItsLockAndPulse) {
  ASSERT_EQ(send("waiting").exit_code, 0);
  struct Case {
    const char* file;
    const char* err;
  };
  const Case cases[] = {
      {"listener.lock",
       "vesk: cannot open the listener lock file: Too many levels of symbolic links\n"},
      {"pulse",
       "vesk: listener \"box\" cannot touch its pulse file: Too many levels of symbolic "
       "links\n"},
  };
  const fs::path target = home_.path() / "target";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(target, "keep");
    const auto target_time = fs::last_write_time(target);
    fs::create_symlink(target, mailbox() / c.file);
    const Ran result = run({"poll", "box", "listen"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_EQ(fs::last_write_time(target), target_time);
    EXPECT_FALSE(fs::exists(mailbox() / "info.json"));
    EXPECT_EQ(inbox().size(), 1u);
    fs::remove(mailbox() / c.file);
  }
}

// A listener whose watcher cannot start (the user has used up its inotify instances) used to have
// published info.json already, so hook checks and stops took it for a running listener.
TEST_F(VeskEdges, ListenerThatCannotWatchPublishesNothing) {
#ifndef VESK_WATCHES_WITH_INOTIFY
  GTEST_SKIP() << "this vesk polls its inbox";
#else
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to use up the inotify instances of a user of its own";
  }
  const int instances = std::stoi(read_file("/proc/sys/fs/inotify/max_user_instances"));
  // A user id that no account uses, so that no other process holds its instances.
  const uid_t user = 47000 + static_cast<uid_t>(::getpid() % 10000);
  int ready[2];
  int hold[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  Fd ready_reader(ready[0]);
  Fd ready_writer(ready[1]);
  Fd hold_reader(hold[0]);
  Fd hold_writer(hold[1]);
  const pid_t hog = ::fork();
  ASSERT_GE(hog, 0);
  if (hog == 0) {
    ::close(hold[1]);  // else its own copy would keep the hold open
    const rlimit files{rlim_t(instances) + 16, rlim_t(instances) + 16};
    ::setrlimit(RLIMIT_NOFILE, &files);
    if (::setgid(user) != 0 || ::setuid(user) != 0) {
      ::_exit(1);
    }
    for (int i = 0; i < instances; ++i) {
      if (::inotify_init1(IN_CLOEXEC) < 0) {
        break;
      }
    }
    char byte = 0;
    (void)::write(ready[1], &byte, 1);
    (void)::read(hold[0], &byte, 1);  // until the test closes its end
    ::_exit(0);
  }
  // However the test ends, the hog gets its end of input and is reaped.
  struct Reap {
    pid_t pid;
    Fd& hold;
    ~Reap() {
      hold.reset();
      ::waitpid(pid, nullptr, 0);
    }
  } reap{hog, hold_writer};
  ready_writer.reset();
  char byte;
  EXPECT_EQ(::read(ready_reader.fd, &byte, 1), 1);
  for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
    ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
  }
  ASSERT_EQ(::chown(home_.path().c_str(), user, user), 0);

  Launch how = launch({"poll", "box", "listen", "--setup"});
  how.user = user;
  const Ran refused = run(how);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "vesk: cannot start inotify: Too many open files\n");
  EXPECT_FALSE(fs::exists(mailbox() / "info.json"));
#endif
}

TEST_F(VeskEdges, WriteErrorsNameTheirCause) {
  Launch limited = launch({"send", "box", "tester"});
  limited.in = input_from("body", std::string(1000, 'b'));
  limited.limits = {{RLIMIT_FSIZE, 100}};
  const Ran too_large = run(limited);
  EXPECT_EQ(too_large.exit_code, 1);
  EXPECT_EQ(too_large.err, "vesk: cannot enqueue the message for \"box\": File too large\n");
  EXPECT_EQ(inbox().size(), 0u);
  EXPECT_EQ(names_in(mailbox() / "staging").size(), 0u);
}

// The hook input may hold 1 MiB and a body 64 MiB; beyond that, a clear error and no change.
TEST_F(VeskEdges, InputBeyondTheLimitsIsRefused) {
  publish_session("s1");
  const std::string hook_input = R"({"session_id":"s1"})";
  const std::string padded = hook_input + std::string((1 << 20) - hook_input.size(), ' ');
  ASSERT_EQ(send("for the hook").exit_code, 0);
  const Ran too_long = run({"hook-check"}, padded + " ");
  EXPECT_EQ(too_long.exit_code, 0);
  EXPECT_EQ(too_long.out, "");
  EXPECT_EQ(too_long.err, "vesk: hook-check: hook input is larger than 1 MiB (1048576 bytes)\n");
  const Ran at_limit = run({"hook-check"}, padded);
  EXPECT_EQ(at_limit.out, "for the hook\n");
  EXPECT_EQ(at_limit.err, "");

  const std::string largest(64 << 20, 'm');
  const Ran refused = send(largest + "m");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "vesk: the message body is larger than 64 MiB (67108864 bytes); nothing sent\n");
  EXPECT_EQ(inbox().size(), 0u);
  const Ran accepted = send(largest + "\n");
  EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
  ASSERT_EQ(inbox().size(), 1u);
  EXPECT_EQ(fs::file_size(mailbox() / "inbox" / inbox()[0]), largest.size() + 7);
}

}  // namespace
}  // namespace reference_cli
