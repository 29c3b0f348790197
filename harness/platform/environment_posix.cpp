#include <cstdlib>
#include <string>

#include "harness/base/text.h"
#include "harness/platform/environment.h"

namespace harness {
Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // A value that is not text counts as unset, like a variable that was never set.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || !is_valid_utf8(value)) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

}  // namespace harness
