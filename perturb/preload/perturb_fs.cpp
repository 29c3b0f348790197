// Loaded into a CLI's processes through LD_PRELOAD. Before each file call below it sleeps a random
// 0 to PERTURB_FS_MAX_DELAY_US microseconds, then makes the call through the C library, so that
// the windows between the CLI's own steps widen while every call returns what it would have.
//
// Settings, read once when the library is loaded:
//   PERTURB_FS_MAX_DELAY_US  the longest delay, 1 to 1000000; unset or invalid: no delay at all
//   PERTURB_FS_SEED          mixed into every draw (with the process id), so runs differ
//   PERTURB_FS_COUNTS        a file of DelayedCalls that every process maps and counts into
//   PERTURB_FS_IDLE_EXE      the library stays idle in a process running this executable
//   PERTURB_FS_BUDGET_US     the most all delays of a run may add up to, 1 to 60000000; unset or
//                            invalid: no bound
//   PERTURB_FS_BUDGET_FILE   the file in which a run's processes count what they spent of the
//                            budget, made when missing; unusable: each process has the budget
//
// The draws follow from the seed and the process's command line with its digits left out (the
// race names its listener and token after a process id and the time), so that a run started
// again with its seed draws the same delays; a forked child mixes in its process id as well.
//   PERTURB_FS_COMMAND       the CLI command a process belongs to; unset, the library tells it
//                            from the command line and sets it for the processes this one starts
//
// Everything on the call path is async-signal-safe and allocation-free: the CLI may call write()
// from a signal handler or between fork() and exec().
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "perturb/preload/delayed_calls.h"
#include "perturb/preload/fortified_open.h"

namespace {

constexpr std::uint64_t kMaxDelayLimitUs = 1000000;
constexpr std::uint64_t kMaxBudgetUs = 60000000;

using perturb::CallKind;
using perturb::CliCommand;
using perturb::DelayedCalls;

// Written once by the constructor, before the program's own code runs; read-only afterwards.
struct Settings {
  bool active = false;
  std::uint64_t max_delay_us = 0;
  std::uint64_t seed = 0;
  // The command line's hash and the process that loaded the library (see the top).
  std::uint64_t command_key = 0;
  pid_t loaded_by = 0;
  bool bounded = false;
  std::uint64_t budget_us = 0;
  // The shared counters, mapped by the constructor; null for none.
  DelayedCalls* counts = nullptr;
  CliCommand command = CliCommand::Other;
};
Settings settings;

// What the run spent of its budget: shared by the run's processes through the budget file, or
// this process's own when that cannot be used.
std::uint64_t own_spent = 0;
std::uint64_t* spent = &own_spent;

std::atomic<std::uint64_t> draws{0};

// SplitMix64's finaliser: draws from consecutive counters look independent.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// Decimal digits only, at most `limit`; false otherwise.
bool parse_unsigned(const char* text, std::uint64_t limit, std::uint64_t& value) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  value = 0;
  for (const char* at = text; *at != '\0'; ++at) {
    if (*at < '0' || *at > '9') {
      return false;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(*at - '0');
    if (value > (limit - digit) / 10) {
      return false;
    }
    value = value * 10 + digit;
  }
  return true;
}

bool runs_executable(const char* executable) {
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0) {
    return true;  // cannot tell: staying idle is the safe side
  }
  self[length] = '\0';
  return ::strcmp(self, executable) == 0;
}

// As much of `wanted` as the run's budget still holds, taken from it.
std::uint64_t granted(std::uint64_t wanted) {
  if (!settings.bounded || wanted == 0) {
    return wanted;
  }
  std::atomic_ref<std::uint64_t> used(*spent);
  std::uint64_t before = used.load(std::memory_order_relaxed);
  std::uint64_t grant = 0;
  do {
    grant = before >= settings.budget_us ? 0 : std::min(wanted, settings.budget_us - before);
  } while (grant != 0 && !used.compare_exchange_weak(before, before + grant));
  return grant;
}

// The pause before each call, counted under the process's command and `kind`. Keeps errno as
// the caller left it.
void delay(CallKind kind) {
  if (!settings.active) {
    return;
  }
  const int saved_errno = errno;
  if (settings.counts != nullptr) {
    __atomic_fetch_add(&settings.counts->at(settings.command, kind), 1, __ATOMIC_RELAXED);
  }
  const pid_t self = static_cast<pid_t>(::syscall(SYS_getpid));
  const std::uint64_t process_key =
      self == settings.loaded_by ? settings.command_key
                                 : settings.command_key ^ mix(static_cast<std::uint64_t>(self));
  const std::uint64_t draw =
      mix(settings.seed ^ mix(process_key) ^ mix(draws.fetch_add(1, std::memory_order_relaxed)));
  const std::uint64_t pause_us = granted(draw % (settings.max_delay_us + 1));
  timespec left{.tv_sec = static_cast<time_t>(pause_us / 1000000),
                .tv_nsec = static_cast<long>(pause_us % 1000000 * 1000)};
  // A signal handler may run meanwhile; the rest of the pause still follows, so it stays bounded.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  errno = saved_errno;
}

// The next definition of `name` after this library: the C library's own. All are looked up when
// the library loads; a wrapper called before that (from another library's constructor) looks up
// its own. A lookup that re-enters a wrapper, should dlsym ever open or write, gets nullptr there,
// and that wrapper makes the bare system call instead.
std::atomic<bool> resolving{false};

template <class Function>
Function* next_definition(std::atomic<Function*>& cache, const char* name) {
  Function* found = cache.load(std::memory_order_acquire);
  if (found != nullptr) {
    return found;
  }
  bool expected = false;
  if (!resolving.compare_exchange_strong(expected, true)) {
    return nullptr;
  }
  found = reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
  resolving.store(false);
  cache.store(found, std::memory_order_release);
  return found;
}

bool needs_mode(int flags) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

CallKind open_kind(int flags) {
  return (flags & (O_CREAT | O_TRUNC)) != 0 ? CallKind::OpenCreate : CallKind::Open;
}

using OpenFunction = int(const char*, int, ...);
using OpenAtFunction = int(int, const char*, int, ...);
using CheckedOpenFunction = int(const char*, int);
using CheckedOpenAtFunction = int(int, const char*, int);
using RenameFunction = int(const char*, const char*);
using RenameAtFunction = int(int, const char*, int, const char*);
using RenameAt2Function = int(int, const char*, int, const char*, unsigned int);
using UnlinkFunction = int(const char*);
using UnlinkAtFunction = int(int, const char*, int);
using WriteFunction = ssize_t(int, const void*, size_t);
using WritevFunction = ssize_t(int, const iovec*, int);

int open_call(std::atomic<OpenFunction*>& cache, const char* name, const char* file, int flags,
              mode_t mode) {
  delay(open_kind(flags));
  if (OpenFunction* next = next_definition(cache, name)) {
    return next(file, flags, mode);
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, file, flags, mode));
}

int openat_call(std::atomic<OpenAtFunction*>& cache, const char* name, int dir, const char* file,
                int flags, mode_t mode) {
  delay(open_kind(flags));
  if (OpenAtFunction* next = next_definition(cache, name)) {
    return next(dir, file, flags, mode);
  }
  return static_cast<int>(::syscall(SYS_openat, dir, file, flags, mode));
}

int checked_open_call(std::atomic<CheckedOpenFunction*>& cache, const char* name, const char* file,
                      int flags) {
  delay(open_kind(flags));
  if (CheckedOpenFunction* next = next_definition(cache, name)) {
    return next(file, flags);
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, file, flags));
}

int checked_openat_call(std::atomic<CheckedOpenAtFunction*>& cache, const char* name, int dir,
                        const char* file, int flags) {
  delay(open_kind(flags));
  if (CheckedOpenAtFunction* next = next_definition(cache, name)) {
    return next(dir, file, flags);
  }
  return static_cast<int>(::syscall(SYS_openat, dir, file, flags));
}

std::atomic<OpenFunction*> next_open{nullptr};
std::atomic<OpenFunction*> next_open64{nullptr};
std::atomic<CheckedOpenFunction*> next_open_2{nullptr};
std::atomic<CheckedOpenFunction*> next_open64_2{nullptr};
std::atomic<OpenAtFunction*> next_openat{nullptr};
std::atomic<OpenAtFunction*> next_openat64{nullptr};
std::atomic<CheckedOpenAtFunction*> next_openat_2{nullptr};
std::atomic<CheckedOpenAtFunction*> next_openat64_2{nullptr};
std::atomic<RenameFunction*> next_rename{nullptr};
std::atomic<RenameAtFunction*> next_renameat{nullptr};
std::atomic<RenameAt2Function*> next_renameat2{nullptr};
std::atomic<UnlinkFunction*> next_unlink{nullptr};
std::atomic<UnlinkAtFunction*> next_unlinkat{nullptr};
std::atomic<UnlinkFunction*> next_remove{nullptr};
std::atomic<WriteFunction*> next_write{nullptr};
std::atomic<WritevFunction*> next_writev{nullptr};

void resolve_all() {
  next_definition(next_open, "open");
  next_definition(next_open64, "open64");
  next_definition(next_open_2, "__open_2");
  next_definition(next_open64_2, "__open64_2");
  next_definition(next_openat, "openat");
  next_definition(next_openat64, "openat64");
  next_definition(next_openat_2, "__openat_2");
  next_definition(next_openat64_2, "__openat64_2");
  next_definition(next_rename, "rename");
  next_definition(next_renameat, "renameat");
  next_definition(next_renameat2, "renameat2");
  next_definition(next_unlink, "unlink");
  next_definition(next_unlinkat, "unlinkat");
  next_definition(next_remove, "remove");
  next_definition(next_write, "write");
  next_definition(next_writev, "writev");
}

static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free,
              "processes share the budget's counter through memory alone");

// FNV-1a over /proc/self/cmdline without its digits.
std::uint64_t command_key() {
  std::uint64_t hash = 0xcbf29ce484222325u;
  const long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return hash;
  }
  char buffer[4096];
  long got = 0;
  while ((got = ::syscall(SYS_read, fd, buffer, sizeof buffer)) > 0) {
    for (long i = 0; i < got; ++i) {
      if (buffer[i] < '0' || buffer[i] > '9') {
        hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3u;
      }
    }
  }
  ::syscall(SYS_close, fd);
  return hash;
}

// Maps the run's budget counter from `file`, made when missing; false when it cannot.
bool map_budget_file(const char* file) {
  if (file == nullptr || *file == '\0') {
    return false;
  }
  const long fd =
      ::syscall(SYS_openat, AT_FDCWD, file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return false;
  }
  // Growing a file that another process made already changes nothing of its counter.
  void* shared = MAP_FAILED;
  if (::syscall(SYS_ftruncate, fd, sizeof(std::uint64_t)) == 0) {
    shared = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED,
                    static_cast<int>(fd), 0);
  }
  ::syscall(SYS_close, fd);
  if (shared == MAP_FAILED) {
    return false;
  }
  spent = static_cast<std::uint64_t*>(shared);
  return true;
}

// The command named by PERTURB_FS_COMMAND, else by the first word of this process's command line
// that names one, which is then set for the processes this one starts: a listener's helpers
// count as the listener's. Raw system calls: the wrappers must not count themselves.
CliCommand own_command() {
  constexpr struct {
    const char* word;
    CliCommand command;
  } kWords[] = {{"poll", CliCommand::Listener},
                {"send", CliCommand::Send},
                {"hook-check", CliCommand::HookCheck},
                {"stop", CliCommand::Stop}};
  if (const char* named = ::getenv("PERTURB_FS_COMMAND"); named != nullptr) {
    for (std::size_t i = 0; i < perturb::kCliCommandCount; ++i) {
      if (::strcmp(named, perturb::kCliCommandNames[i]) == 0) {
        return static_cast<CliCommand>(i);
      }
    }
    return CliCommand::Other;
  }
  static char line[4096];
  const long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  const long length = fd < 0 ? -1 : ::syscall(SYS_read, fd, line, sizeof line - 1);
  if (fd >= 0) {
    ::syscall(SYS_close, fd);
  }
  CliCommand found = CliCommand::Other;
  if (length > 0) {
    line[length] = '\0';
    // The words are NUL-separated: past the program's own name, the first that names a command.
    bool matched = false;
    for (long at = static_cast<long>(::strlen(line)) + 1; !matched && at < length;
         at += static_cast<long>(::strlen(line + at)) + 1) {
      for (const auto& word : kWords) {
        if (::strcmp(line + at, word.word) == 0) {
          found = word.command;
          matched = true;
          break;
        }
      }
    }
  }
  ::setenv("PERTURB_FS_COMMAND", perturb::kCliCommandNames[static_cast<std::size_t>(found)], 1);
  return found;
}

// The counters in `file`, mapped shared; null when there is none or it is not a whole set.
DelayedCalls* map_counts(const char* file) {
  if (file == nullptr || *file == '\0') {
    return nullptr;
  }
  const long fd = ::syscall(SYS_openat, AT_FDCWD, file, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    return nullptr;
  }
  struct stat info {};
  void* mapped = MAP_FAILED;
  if (::fstat(static_cast<int>(fd), &info) == 0 &&
      info.st_size == static_cast<off_t>(sizeof(DelayedCalls))) {
    mapped = ::mmap(nullptr, sizeof(DelayedCalls), PROT_READ | PROT_WRITE, MAP_SHARED,
                    static_cast<int>(fd), 0);
  }
  ::syscall(SYS_close, fd);
  return mapped == MAP_FAILED ? nullptr : static_cast<DelayedCalls*>(mapped);
}

// Runs when the library is loaded, before the program's own code: the lookups happen here, so
// that no wrapper calls dlsym (which is not async-signal-safe) later.
__attribute__((constructor)) void read_settings() {
  resolve_all();
  const char* idle_exe = ::getenv("PERTURB_FS_IDLE_EXE");
  if (idle_exe != nullptr && runs_executable(idle_exe)) {
    return;
  }
  if (!parse_unsigned(::getenv("PERTURB_FS_MAX_DELAY_US"), kMaxDelayLimitUs,
                      settings.max_delay_us) ||
      settings.max_delay_us == 0) {
    return;
  }
  if (!parse_unsigned(::getenv("PERTURB_FS_SEED"), UINT64_MAX, settings.seed)) {
    settings.seed = static_cast<std::uint64_t>(::time(nullptr));
  }
  settings.command_key = command_key();
  settings.loaded_by = static_cast<pid_t>(::syscall(SYS_getpid));
  if (parse_unsigned(::getenv("PERTURB_FS_BUDGET_US"), kMaxBudgetUs, settings.budget_us)) {
    settings.bounded = true;
    map_budget_file(::getenv("PERTURB_FS_BUDGET_FILE"));
  }
  settings.command = own_command();
  settings.counts = map_counts(::getenv("PERTURB_FS_COUNTS"));
  settings.active = true;
}

// A mode argument is there only when the flags ask for one.
mode_t mode_argument(int flags, va_list& rest) {
  return needs_mode(flags) ? static_cast<mode_t>(va_arg(rest, int)) : 0;
}

}  // namespace

// Only the wrappers are visible to the program; everything else stays inside the library.
#pragma GCC visibility push(default)
extern "C" {

int open(const char* file, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_argument(flags, rest);
  va_end(rest);
  return open_call(next_open, "open", file, flags, mode);
}

int open64(const char* file, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_argument(flags, rest);
  va_end(rest);
  return open_call(next_open64, "open64", file, flags, mode);
}

int __open_2(const char* file, int flags) {
  return checked_open_call(next_open_2, "__open_2", file, flags);
}

int __open64_2(const char* file, int flags) {
  return checked_open_call(next_open64_2, "__open64_2", file, flags);
}

int openat(int dir, const char* file, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_argument(flags, rest);
  va_end(rest);
  return openat_call(next_openat, "openat", dir, file, flags, mode);
}

int openat64(int dir, const char* file, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = mode_argument(flags, rest);
  va_end(rest);
  return openat_call(next_openat64, "openat64", dir, file, flags, mode);
}

int __openat_2(int dir, const char* file, int flags) {
  return checked_openat_call(next_openat_2, "__openat_2", dir, file, flags);
}

int __openat64_2(int dir, const char* file, int flags) {
  return checked_openat_call(next_openat64_2, "__openat64_2", dir, file, flags);
}

int rename(const char* from, const char* to) noexcept {
  delay(CallKind::Rename);
  if (auto* next = next_definition(next_rename, "rename")) {
    return next(from, to);
  }
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  delay(CallKind::Renameat);
  if (auto* next = next_definition(next_renameat, "renameat")) {
    return next(from_dir, from, to_dir, to);
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, 0));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to,
              unsigned int flags) noexcept {
  delay(CallKind::Renameat);
  if (auto* next = next_definition(next_renameat2, "renameat2")) {
    return next(from_dir, from, to_dir, to, flags);
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

int unlink(const char* file) noexcept {
  delay(CallKind::Unlink);
  if (auto* next = next_definition(next_unlink, "unlink")) {
    return next(file);
  }
  return static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, file, 0));
}

int unlinkat(int dir, const char* file, int flags) noexcept {
  delay(CallKind::Unlinkat);
  if (auto* next = next_definition(next_unlinkat, "unlinkat")) {
    return next(dir, file, flags);
  }
  return static_cast<int>(::syscall(SYS_unlinkat, dir, file, flags));
}

// std::filesystem::remove and C's remove() unlink through here.
int remove(const char* file) noexcept {
  delay(CallKind::Unlink);
  if (auto* next = next_definition(next_remove, "remove")) {
    return next(file);
  }
  if (::syscall(SYS_unlinkat, AT_FDCWD, file, 0) == 0) {
    return 0;
  }
  return errno == EISDIR ? static_cast<int>(::syscall(SYS_unlinkat, AT_FDCWD, file, AT_REMOVEDIR))
                         : -1;
}

ssize_t write(int fd, const void* bytes, size_t count) {
  delay(CallKind::Write);
  if (auto* next = next_definition(next_write, "write")) {
    return next(fd, bytes, count);
  }
  return ::syscall(SYS_write, fd, bytes, count);
}

ssize_t writev(int fd, const iovec* pieces, int count) {
  delay(CallKind::Write);
  if (auto* next = next_definition(next_writev, "writev")) {
    return next(fd, pieces, count);
  }
  return ::syscall(SYS_writev, fd, pieces, count);
}

}  // extern "C"
#pragma GCC visibility pop
