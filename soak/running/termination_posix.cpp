#include <errno.h>
#include <signal.h>
#include <sys/types.h>

#include "soak/running/termination.h"

namespace soak {

std::error_code request_termination(std::int64_t pid) {
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    return {errno, std::system_category()};
  }
  // A stopped run (a CLI may stop its parent) would never act on it; its group is woken too, for
  // the SIGTERM to be handled. The child is not reaped, so the group id is still its own.
  ::killpg(static_cast<pid_t>(pid), SIGCONT);
  return {};
}

}  // namespace soak
