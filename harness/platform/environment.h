#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace harness {

// Looks up an environment variable; nullopt when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment as an Environment.
Environment process_environment();

}  // namespace harness
