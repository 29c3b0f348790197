#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sched {

// Which command of the CLI a process runs, from its arguments.
enum class Role { Listener, Send, HookCheck, Stop, Other };

// "listener", "send", "hook check", "stop", "other".
std::string_view role_name(Role role);

// The role of a CLI process started with `args` (its arguments after the program name): "poll"
// is the listener, "send", "hook-check" and "stop" the others.
Role role_of_arguments(const std::string& first_argument);

// One file call of a CLI process on a path inside the run's sandbox home: a scheduling point.
struct Call {
  std::uint64_t id = 0;  // the notification's id, which continues the call
  int process = 0;       // the calling process (thread group) id
  Role role = Role::Other;
  std::string syscall;      // "openat", "unlinkat", ...
  std::string path;         // absolute and lexically normal
  std::uint64_t flags = 0;  // an open's flags: a look and a create of one file are two calls
};

// Whether two paths are in one mailbox: the same folder holds both, or one is that folder.
bool same_mailbox(std::string_view a, std::string_view b);

}  // namespace sched
