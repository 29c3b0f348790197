#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sched/notification_source.h"

namespace sched {

// The system calls the filter stops: the file calls a CLI makes on its mailbox.
const std::vector<std::string_view>& file_calls();

// Why calls cannot be scheduled on this system (not Linux, a kernel without seccomp user
// notification, an old libseccomp); nullopt where they can.
std::optional<std::string> kernel_support_problem();

// Sets no-new-privileges and installs in the calling process a filter that stops file_calls()
// for a listener; the filter reaches every process this one starts. Returns the listener's
// descriptor (close-on-exec), or why the filter could not be installed.
std::variant<int, std::string> install_file_call_filter();

// A source over a listener descriptor, which it owns and closes.
std::unique_ptr<NotificationSource> open_listener_source(int listener);

}  // namespace sched
