#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace soak {

// The absolute path of this process's own executable, as the system knows it; `argv0` serves
// when the system cannot tell and it names a path. nullopt when neither works.
std::optional<std::filesystem::path> own_executable_path(std::string_view argv0);

// Whether the system would start `path` as a program: on POSIX a file this user may execute, on
// Windows an executable image.
bool is_executable(const std::filesystem::path& path);

}  // namespace soak
