#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace reference_cli {

// A fresh file name that sorts after the names made earlier on this machine: the system clock in
// nanoseconds, the process id and 64 random bits, so that two processes never collide.
std::string unique_file_name();

// Writes `bytes` to a new file in `staging_dir`, then renames it to `target`, so that a reader
// sees either no file (or the old one) or all of the new one. The file is readable by this user
// alone. On failure no staging file is left, and the error is the system's own.
std::error_code write_file_atomically(const std::filesystem::path& staging_dir,
                                      const std::filesystem::path& target, std::string_view bytes);

}  // namespace reference_cli
