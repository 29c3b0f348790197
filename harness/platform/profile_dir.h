#pragma once

#include <filesystem>
#include <optional>

namespace harness {

// The current user's profile (home) directory as the operating system reports it; nullopt when
// it cannot tell.
std::optional<std::filesystem::path> profile_directory();

}  // namespace harness
