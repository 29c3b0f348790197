#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "perturb/thread_niceness.h"

namespace perturb {

std::error_code set_current_thread_niceness(int niceness) {
#ifdef __linux__  // Linux keeps a niceness per thread, addressed by the thread id.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  if (::setpriority(PRIO_PROCESS, thread, niceness) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
#else
  (void)niceness;
  return std::make_error_code(std::errc::not_supported);
#endif
}

}  // namespace perturb
