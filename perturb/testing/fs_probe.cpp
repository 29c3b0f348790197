// Test-only: makes the calls that the fs perturbation wraps and prints what each returned, so that
// a run with the library preloaded can be compared with one without it.
//
//   fs_probe calls <empty folder>   every wrapped call, succeeding and failing
//   fs_probe pace <count>           its process id, then <count> writes and the milliseconds taken
//   fs_probe fork                   its process id, then a forked child's, which writes once
//   fs_probe threads                writes from four threads at once
//   fs_probe exec <count>           runs itself again as `fs_probe pace <count>`
// A CLI command's word first ("send pace 3") changes nothing of what it does.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "perturb/preload/fortified_open.h"

namespace {

// Prints "<label>: <result> <errno name>"; a descriptor shows as "fd", and is closed.
void report(const char* label, long result, bool is_fd = false) {
  // Saved first, because close and printf may both change errno before it is printed.
  const int error = errno;
  // Descriptor numbers may differ between two runs that behave alike, so the number is left out to
  // keep the outputs comparable.
  if (is_fd && result >= 0) {
    ::close(static_cast<int>(result));
    std::printf("%s: fd\n", label);
  } else {
    std::printf("%s: %ld %s\n", label, result, result < 0 ? ::strerrorname_np(error) : "");
  }
}

// Prints only the last part of the path, so output does not depend on the folder used. The mask
// drops the file type bits and keeps the permissions.
void report_mode(const std::string& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  std::printf("mode of %s: %o\n", file.substr(file.rfind('/') + 1).c_str(), info.st_mode & 07777);
}

// Leaves the files a and b behind, which rename_and_unlink_calls then works on, so the two must
// run in this order.
void open_calls(const std::string& dir, int dir_fd) {
  const std::string a = dir + "/a";
  const std::string missing = dir + "/missing";
  const int fd = ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
  // Printed by hand because report would close the descriptor that the writes below still need.
  std::printf("open create: %s\n", fd >= 0 ? "fd" : ::strerrorname_np(errno));
  report_mode(a);
  report("write", ::write(fd, "hello ", 6));
  char world[] = "world";
  char line_feed[] = "\n";
  const iovec pieces[] = {{world, 5}, {line_feed, 1}};
  report("writev", ::writev(fd, pieces, 2));
  ::close(fd);
  // O_EXCL makes this fail with EEXIST, since a was created above.
  report("open again exclusive", ::open(a.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), true);
  report("open missing", ::open(missing.c_str(), O_RDONLY), true);
  report("open64", ::open64(a.c_str(), O_RDONLY), true);
  report("__open_2", ::__open_2(a.c_str(), O_RDONLY), true);
  report("__open64_2 missing", ::__open64_2(missing.c_str(), O_RDONLY), true);
  report("openat", ::openat(dir_fd, "a", O_RDONLY), true);
  // The umask of 022 takes nothing from 0604, nor from 0640 above, so the modes printed show
  // whether the variadic mode argument came through the wrapper intact.
  report("openat create", ::openat(dir_fd, "b", O_WRONLY | O_CREAT, 0604), true);
  report_mode(dir + "/b");
  report("openat64 missing", ::openat64(dir_fd, "missing", O_RDONLY), true);
  report("__openat_2", ::__openat_2(dir_fd, "b", O_RDONLY), true);
  report("__openat64_2", ::__openat64_2(dir_fd, "b", O_RDONLY), true);
  // O_TMPFILE takes a mode without O_CREAT, the second case that needs_mode in the preload library
  // has to recognise.
  report("openat tmpfile", ::openat(dir_fd, ".", O_TMPFILE | O_WRONLY, 0600), true);
  report("open bad flags", ::open(a.c_str(), O_RDONLY | O_DIRECTORY), true);
}

void rename_and_unlink_calls(const std::string& dir, int dir_fd) {
  const std::string a = dir + "/a";
  const std::string c = dir + "/c";
  report("rename", ::rename(a.c_str(), c.c_str()));
  // The first rename moved a away, so the same call now fails with ENOENT.
  report("rename missing", ::rename(a.c_str(), c.c_str()));
  report("renameat", ::renameat(dir_fd, "c", dir_fd, "a"));
  // Both names exist, so RENAME_NOREPLACE refuses and a stays in place for the unlinkat below.
  report("renameat2 noreplace", ::renameat2(dir_fd, "a", dir_fd, "b", RENAME_NOREPLACE));
  report("unlink", ::unlink((dir + "/b").c_str()));
  report("unlink missing", ::unlink((dir + "/b").c_str()));
  report("unlinkat", ::unlinkat(dir_fd, "a", 0));
  ::mkdir((dir + "/sub").c_str(), 0700);
  // Without AT_REMOVEDIR a folder is not removed, which leaves it for remove to take next.
  report("unlinkat folder", ::unlinkat(dir_fd, "sub", 0));
  report("remove folder", ::remove((dir + "/sub").c_str()));
  report("remove missing", ::remove((dir + "/sub").c_str()));
}

void write_calls() {
  report("write bad fd", ::write(-1, "x", 1));
  int pipe_ends[2];
  ::pipe(pipe_ends);
  ::close(pipe_ends[0]);
  ::signal(SIGPIPE, SIG_IGN);
  // With the read end closed this write raises SIGPIPE, which would end the process by default;
  // ignoring the signal turns it into an EPIPE result.
  report("write closed pipe", ::write(pipe_ends[1], "x", 1));
  ::close(pipe_ends[1]);
  // A call that succeeds leaves errno as it was.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  // Set to a marker just before the call, so a pause that let its own errno escape would show in
  // the line printed next.
  errno = 4242;
  ::write(null_fd, "x", 1);
  std::printf("errno after a write that succeeded: %d\n", errno);
  errno = 4242;
  ::rename("/nonexistent/perturb_probe", "/nonexistent/perturb_probe2");
  std::printf("errno after a rename that failed: %s\n", ::strerrorname_np(errno));
  ::close(null_fd);
}

// Fixes the umask so that the printed modes do not depend on the caller's. The folder must start
// empty, or the first exclusive create fails. The return value is 0 whatever the calls gave; their
// results are in the output alone.
int calls(const std::string& dir) {
  ::umask(022);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  open_calls(dir, dir_fd);
  rename_and_unlink_calls(dir, dir_fd);
  write_calls();
  ::close(dir_fd);
  return 0;
}

int pace(int count) {
  std::printf("pid %d\n", static_cast<int>(::getpid()));
  const int null_fd = ::open("/dev/null", O_WRONLY);
  // The clock starts after the open, so that call's own delay is not counted. With a longest delay
  // of 2000 microseconds, 10 writes add at most 20 ms of requested pauses.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    ::write(null_fd, "x", 1);
  }
  const auto taken = std::chrono::steady_clock::now() - start;
  std::printf(
      "ms %lld\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(taken).count()));
  return 0;
}

int fork_and_write() {
  std::printf("pid %d\n", static_cast<int>(::getpid()));
  // Flushed before the fork so that the parent's line comes out ahead of the child's, which
  // bypasses the stdio buffer.
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child goes straight to write and then _exit, so it makes one wrapped write and flushes
    // no inherited stdio buffer. Its process id differs from the one that loaded the library, so
    // its delays are drawn differently.
    const std::string line = "child " + std::to_string(::getpid()) + "\n";
    ::write(STDOUT_FILENO, line.data(), line.size());
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and is reported as 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Makes 4 times 200, so 800 writes through one descriptor, with the threads contending for the
// library's shared draw counter and, if set, its budget.
int threads() {
  const int null_fd = ::open("/dev/null", O_WRONLY);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([null_fd] {
      for (int i = 0; i < 200; ++i) {
        ::write(null_fd, "x", 1);
      }
    });
  }
  // Each thread must be joined before the vector goes, as destroying a joinable std::thread
  // terminates the program.
  for (std::thread& writer : writers) {
    writer.join();
  }
  std::printf("threads done\n");
  return 0;
}

}  // namespace

// The process id stays the same across the exec, but the preload library is loaded afresh and
// reads its settings again. For "send exec 3" the new command line is only "pace 3", so the
// command reaches it through PERTURB_FS_COMMAND.
int exec_pace(const std::string& count) {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0) {
    return 1;
  }
  // readlink does not terminate the string, which is why one byte of the buffer was held back.
  self[length] = '\0';
  std::string pace_word = "pace";
  std::string count_word = count;
  char* const arguments[] = {self, pace_word.data(), count_word.data(), nullptr};
  ::execv(self, arguments);
  // Reached only when execv fails; on success it does not return.
  return 1;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Dropping the word here does not hide it from the preload library, which reads the process's
  // command line for itself.
  if (!args.empty() &&
      (args[0] == "poll" || args[0] == "send" || args[0] == "hook-check" || args[0] == "stop")) {
    args.erase(args.begin());
  }
  if (args.size() == 2 && args[0] == "exec") {
    return exec_pace(args[1]);
  }
  if (args.size() == 2 && args[0] == "calls") {
    return calls(args[1]);
  }
  if (args.size() == 2 && args[0] == "pace") {
    return pace(std::stoi(args[1]));
  }
  if (args.size() == 1 && args[0] == "fork") {
    return fork_and_write();
  }
  if (args.size() == 1 && args[0] == "threads") {
    return threads();
  }
  std::fprintf(stderr, "fs_probe: unknown command\n");
  return 64;
}
