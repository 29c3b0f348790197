#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace reference_cli {

// The id of this process.
std::uint64_t current_process_id();

// Makes standard input, output and error carry bytes unchanged, and turns a write to a closed pipe
// into an error instead of a signal, so that a consumer can put back a message it failed to print.
void prepare_standard_streams();

// The whole content of a file; nothing when it cannot be read. The read never stands in the way
// of another process that renames or removes the file at the same moment (on Windows an open
// handle can, unless it shares delete access).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// The value of an environment variable as a path; nothing when it is unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace reference_cli
