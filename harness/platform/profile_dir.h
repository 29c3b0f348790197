#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace harness {

// The current user's profile (home) directory as the operating system reports it; nullopt when
// it cannot tell.
std::optional<std::filesystem::path> profile_directory();

// POSIX only, behind profile_directory(): the current user's home directory in the user
// database, asking with a buffer of `first_buffer_size` bytes and then with larger ones while the
// entry does not fit; nullopt when there is no entry.
std::optional<std::filesystem::path> user_database_home(std::size_t first_buffer_size);

}  // namespace harness
