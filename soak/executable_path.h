#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace soak {

// The absolute path of this process's own executable, as the system knows it; `argv0` serves
// when the system cannot tell and it names a path. nullopt when neither works.
std::optional<std::filesystem::path> own_executable_path(std::string_view argv0);

}  // namespace soak
