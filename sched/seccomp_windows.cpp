// Windows has no system call filter that another process can serve: every entry refuses.
#include "sched/seccomp.h"

namespace sched {

const std::vector<std::string_view>& file_calls() {
  static const std::vector<std::string_view> none;
  return none;
}

std::optional<std::string> kernel_support_problem() {
  return "scheduling the CLI's file calls needs Linux's seccomp user notification, which Windows "
         "does not have";
}

std::variant<int, std::string> install_file_call_filter() {
  return *kernel_support_problem();
}

std::unique_ptr<NotificationSource> open_listener_source(int) {
  return nullptr;
}

}  // namespace sched
