#include "soak/running/termination.h"

namespace soak {

std::error_code request_termination(std::int64_t) {
  // A console child shares our console and has already seen Ctrl+C itself; there is no SIGTERM.
  return std::make_error_code(std::errc::operation_not_supported);
}

}  // namespace soak
