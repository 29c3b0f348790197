/*
 * Sends SIGTERM with kill and returns errno as the error code, empty on success.
 */
#include <errno.h>
#include <signal.h>
#include <sys/types.h>

#include "soak/termination.h"

namespace soak {

std::error_code request_termination(std::int64_t pid) {
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

}  // namespace soak
