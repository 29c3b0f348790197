/*
 * Maps a CLI process's first argument to a role and a role to its printed name, and tells by text
 * alone, without touching the file system, whether two paths belong to one mailbox.
 */
#include "sched/call.h"

namespace sched {
namespace {

// The folder part of an absolute path: "/a/b" for "/a/b/c", "/" for "/a".
std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) {
    return {};
  }
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

}  // namespace

std::string_view role_name(Role role) {
  switch (role) {
    case Role::Listener:
      return "listener";
    case Role::Send:
      return "send";
    case Role::HookCheck:
      return "hook check";
    case Role::Stop:
      return "stop";
    case Role::Other:
      break;
  }
  return "other";
}

Role role_of_arguments(const std::string& first_argument) {
  if (first_argument == "poll") {
    return Role::Listener;
  }
  if (first_argument == "send") {
    return Role::Send;
  }
  if (first_argument == "hook-check") {
    return Role::HookCheck;
  }
  if (first_argument == "stop") {
    return Role::Stop;
  }
  return Role::Other;
}

bool same_mailbox(std::string_view a, std::string_view b) {
  const std::string_view folder_a = folder_of(a);
  const std::string_view folder_b = folder_of(b);
  // "/h/box" and "/h/box/1" match because the first is the folder of the second; "/h/a" and "/h/b"
  // match as well, since both lie in "/h".
  return folder_a == folder_b || a == folder_b || folder_a == b;
}

}  // namespace sched
