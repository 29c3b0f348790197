#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "sched/seccomp.h"

namespace sched {
namespace {

constexpr const char* kActionsFile = "/proc/sys/kernel/seccomp/actions_avail";
// Linux 6.6 lets a listener ask that each stopped process switch straight to it and back, on
// one processor, instead of waking it wherever it sleeps: a fifth of the cost per call or less
// on a busy machine. The headers of older kernels lack the names.
#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif
#ifndef SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
#define SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP (1UL << 0)
#endif
// The libseccomp API level that has user notification.
constexpr unsigned kNotifyApiLevel = 5;

// Where a call's path comes from: a folder descriptor and a path argument (-1 for none), or a
// descriptor alone (a folder read, a lock).
struct PathArguments {
  int dir_fd = -1;
  int path = -1;
  int fd = -1;
};

const std::map<std::string_view, PathArguments>& path_arguments() {
  static const std::map<std::string_view, PathArguments> table = {
      {"open", {-1, 0, -1}},       {"creat", {-1, 0, -1}},     {"openat", {0, 1, -1}},
      {"openat2", {0, 1, -1}},     {"unlink", {-1, 0, -1}},    {"unlinkat", {0, 1, -1}},
      {"rename", {-1, 0, -1}},     {"renameat", {0, 1, -1}},   {"renameat2", {0, 1, -1}},
      {"link", {-1, 0, -1}},       {"linkat", {0, 1, -1}},     {"mkdir", {-1, 0, -1}},
      {"mkdirat", {0, 1, -1}},     {"rmdir", {-1, 0, -1}},     {"stat", {-1, 0, -1}},
      {"lstat", {-1, 0, -1}},      {"newfstatat", {0, 1, -1}}, {"statx", {0, 1, -1}},
      {"access", {-1, 0, -1}},     {"faccessat", {0, 1, -1}},  {"faccessat2", {0, 1, -1}},
      {"getdents64", {-1, -1, 0}}, {"getdents", {-1, -1, 0}},  {"flock", {-1, -1, 0}},
  };
  return table;
}

std::string errno_text(int error) {
  return std::strerror(error);
}

std::optional<std::string> read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> link_target(const std::string& link) {
  std::error_code error;
  std::filesystem::path target = std::filesystem::read_symlink(link, error);
  if (error) {
    return std::nullopt;
  }
  return target.string();
}

// Reads the NUL-terminated string at `address` in thread `tid`, a page at most at a time so that
// a string ending before an unmapped page is still read. Nullopt when it cannot be read.
std::optional<std::string> read_string(int tid, std::uint64_t address) {
  constexpr std::uint64_t kPage = 4096;
  std::string text;
  while (text.size() < PATH_MAX) {
    char buffer[kPage];
    const std::uint64_t chunk = kPage - address % kPage;
    iovec local{buffer, chunk};
    // An address in the other process, never dereferenced here.
    iovec remote{reinterpret_cast<void*>(address), chunk};  // NOLINT(performance-no-int-to-ptr)
    const ssize_t got = ::process_vm_readv(tid, &local, 1, &remote, 1, 0);
    if (got <= 0) {
      return std::nullopt;
    }
    const char* end = static_cast<const char*>(std::memchr(buffer, '\0', std::size_t(got)));
    if (end != nullptr) {
      text.append(buffer, std::size_t(end - buffer));
      return text;
    }
    text.append(buffer, std::size_t(got));
    address += std::uint64_t(got);
  }
  return std::nullopt;
}

std::string normal(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

// Why no-new-privileges changes how process `process` runs: its program is set-user-ID,
// set-group-ID or carries file capabilities, which the kernel ignores under the filter. Empty
// when it runs as it would without the filter.
std::string privilege_problem(int process) {
  const std::string exe = "/proc/" + std::to_string(process) + "/exe";
  struct stat status {};
  if (::stat(exe.c_str(), &status) != 0) {
    return {};
  }
  const std::string program = link_target(exe).value_or(exe);
  const char* what = (status.st_mode & S_ISUID) != 0   ? "set-user-ID"
                     : (status.st_mode & S_ISGID) != 0 ? "set-group-ID"
                     : ::getxattr(exe.c_str(), "security.capability", nullptr, 0) > 0
                         ? "given file capabilities"
                         : nullptr;
  if (what == nullptr) {
    return {};
  }
  return "the CLI's program " + program + " is " + what +
         ", which no-new-privileges (needed by the filter) would run without; its runs would not "
         "test the CLI as installed";
}

class ListenerSource final : public NotificationSource {
 public:
  ListenerSource(int listener, seccomp_notif* request, seccomp_notif_resp* response)
      : listener_(listener), request_(request), response_(response) {}
  ~ListenerSource() override {
    seccomp_notify_free(request_, response_);
    ::close(listener_);
  }
  ListenerSource(const ListenerSource&) = delete;
  ListenerSource& operator=(const ListenerSource&) = delete;

  Received receive(std::chrono::steady_clock::time_point deadline) override {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{listener_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, int(std::max<long long>(0, left.count())));
    if (ready < 0) {
      return errno == EINTR ? Received(NoNotice{})
                            : Received(SourceEnded{"poll on the listener: " + errno_text(errno)});
    }
    if (ready == 0) {
      return NoNotice{};
    }
    if ((watched.revents & POLLIN) == 0) {
      // POLLHUP: no process uses the filter any more.
      return SourceEnded{};
    }
    // The kernel wants the request zeroed.
    std::memset(request_, 0, sizes_.seccomp_notif);
    if (seccomp_notify_receive(listener_, request_) != 0) {
      // A call whose process died before it was read is gone (ENOENT); nothing else is expected.
      return NoNotice{};
    }
    return describe();
  }

  void continue_call(std::uint64_t id) override {
    std::memset(response_, 0, sizes_.seccomp_notif_resp);
    response_->id = id;
    response_->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    // ENOENT: the process died while its call was held, which is no harm.
    (void)seccomp_notify_respond(listener_, response_);
  }

  void set_sizes(const seccomp_notif_sizes& sizes) { sizes_ = sizes; }

  Role role_of(const Notice& notice) override {
    if (checked_.insert(notice.process).second && refusal_.empty()) {
      refusal_ = privilege_problem(notice.process);
    }
    return role_of_process(notice.process);
  }

  std::string refusal() const override { return refusal_; }

 private:
  Notice describe() {
    Notice notice;
    notice.id = request_->id;
    const int tid = int(request_->pid);
    notice.process = process_of(tid);
    notice.syscall = syscall_name(request_->data.nr);
    notice.path = path_of(tid, notice.syscall);
    notice.flags = open_flags(notice.syscall);
    // The path was read from a process that may have died and been replaced meanwhile: only a
    // call that still waits was read from the right one.
    if (seccomp_notify_id_valid(listener_, notice.id) != 0) {
      notice.path.reset();
    }
    return notice;
  }

  const std::string& syscall_name(int nr) {
    auto [entry, fresh] = names_.try_emplace(nr);
    if (fresh) {
      char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, nr);
      entry->second = name != nullptr ? name : std::to_string(nr);
      std::free(name);
    }
    return entry->second;
  }

  int process_of(int tid) {
    if (auto known = processes_.find(tid); known != processes_.end()) {
      return known->second;
    }
    int process = tid;
    if (const auto status = read_text("/proc/" + std::to_string(tid) + "/status")) {
      std::istringstream lines(*status);
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Tgid:")) {
          process = std::atoi(line.c_str() + 5);
          break;
        }
      }
    }
    processes_[tid] = process;
    return process;
  }

  // A forked child runs its parent's program until it execs, so only a role found is kept.
  Role role_of_process(int process) {
    if (auto known = roles_.find(process); known != roles_.end()) {
      return known->second;
    }
    const auto arguments = read_text("/proc/" + std::to_string(process) + "/cmdline");
    if (!arguments) {
      return Role::Other;
    }
    const std::size_t first_end = arguments->find('\0');
    const std::size_t second_end = arguments->find('\0', first_end + 1);
    if (first_end == std::string::npos || second_end == std::string::npos) {
      return Role::Other;
    }
    const Role role =
        role_of_arguments(arguments->substr(first_end + 1, second_end - first_end - 1));
    if (role != Role::Other) {
      roles_[process] = role;
    }
    return role;
  }

  std::uint64_t open_flags(const std::string& syscall) const {
    const auto* args = request_->data.args;
    if (syscall == "open") {
      return args[1];
    }
    if (syscall == "openat") {
      return args[2];
    }
    // creat is open with fixed flags; openat2 keeps its flags behind a pointer.
    return 0;
  }

  std::optional<std::string> descriptor_path(int tid, std::uint64_t fd) {
    if (int(fd) == AT_FDCWD) {
      return link_target("/proc/" + std::to_string(tid) + "/cwd");
    }
    return link_target("/proc/" + std::to_string(tid) + "/fd/" + std::to_string(int(fd)));
  }

  std::optional<std::string> path_of(int tid, const std::string& syscall) {
    const auto where = path_arguments().find(syscall);
    if (where == path_arguments().end()) {
      return std::nullopt;
    }
    const PathArguments& at = where->second;
    const auto* args = request_->data.args;
    if (at.fd >= 0) {
      auto path = descriptor_path(tid, args[at.fd]);
      return path ? std::optional(normal(*path)) : std::nullopt;
    }
    auto path = read_string(tid, args[at.path]);
    if (!path) {
      return std::nullopt;
    }
    if (path->empty() || path->front() != '/') {
      const auto base = descriptor_path(tid, at.dir_fd >= 0 ? args[at.dir_fd] : AT_FDCWD);
      if (!base) {
        return std::nullopt;
      }
      return normal(std::filesystem::path(*base) / *path);
    }
    return normal(*path);
  }

  int listener_;
  seccomp_notif* request_;
  seccomp_notif_resp* response_;
  seccomp_notif_sizes sizes_{};
  std::map<int, std::string> names_;
  std::map<int, int> processes_;
  std::map<int, Role> roles_;
  std::set<int> checked_;
  std::string refusal_;
};

}  // namespace

const std::vector<std::string_view>& file_calls() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const auto& [name, ignored] : path_arguments()) {
      all.push_back(name);
    }
    return all;
  }();
  return names;
}

std::optional<std::string> kernel_support_problem() {
  const auto actions = read_text(kActionsFile);
  if (!actions) {
    return std::string("this kernel has no seccomp filters (") + kActionsFile + " is missing)";
  }
  std::istringstream words(*actions);
  const bool notifies =
      std::find(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>(),
                "user_notif") != std::istream_iterator<std::string>();
  if (!notifies) {
    return std::string("this kernel does not offer seccomp user notification (") + kActionsFile +
           " lacks user_notif; it needs Linux 5.0, and 5.5 to let calls continue)";
  }
  if (seccomp_api_get() < kNotifyApiLevel) {
    return "libseccomp's API level here is " + std::to_string(seccomp_api_get()) + ", below the " +
           std::to_string(kNotifyApiLevel) + " that user notification needs";
  }
  return std::nullopt;
}

std::variant<int, std::string> install_file_call_filter() {
  if (auto problem = kernel_support_problem()) {
    return std::move(*problem);
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return "cannot set no-new-privileges: " + errno_text(errno);
  }
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) {
    return std::string("cannot create a seccomp filter");
  }
  // A process of another architecture (32-bit) is left alone rather than killed.
  int error = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_ALLOW);
  for (const std::string_view name : file_calls()) {
    const int nr = seccomp_syscall_resolve_name(std::string(name).c_str());
    if (error == 0 && nr != __NR_SCMP_ERROR) {
      error = seccomp_rule_add(filter, SCMP_ACT_NOTIFY, nr, 0);
    }
  }
  if (error == 0) {
    error = seccomp_load(filter);
  }
  const int listener = error == 0 ? seccomp_notify_fd(filter) : -1;
  seccomp_release(filter);
  if (error != 0) {
    return "cannot install the seccomp filter: " + errno_text(-error);
  }
  if (listener < 0) {
    return std::string("the seccomp filter has no listener");
  }
  ::fcntl(listener, F_SETFD, FD_CLOEXEC);
  return listener;
}

std::unique_ptr<NotificationSource> open_listener_source(int listener) {
  seccomp_notif* request = nullptr;
  seccomp_notif_resp* response = nullptr;
  seccomp_notif_sizes sizes{};
  if (seccomp_notify_alloc(&request, &response) != 0 ||
      ::syscall(__NR_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) {
    seccomp_notify_free(request, response);
    ::close(listener);
    return nullptr;
  }
  // Only faster where the kernel has it; an older one serves the same calls without it.
  (void)::ioctl(listener, SECCOMP_IOCTL_NOTIF_SET_FLAGS, SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP);
  auto source = std::make_unique<ListenerSource>(listener, request, response);
  source->set_sizes(sizes);
  return source;
}

}  // namespace sched
