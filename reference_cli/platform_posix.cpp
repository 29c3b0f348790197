#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "reference_cli/platform.h"

namespace reference_cli {

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

void prepare_standard_streams() {
  ::signal(SIGPIPE, SIG_IGN);
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

}  // namespace reference_cli
