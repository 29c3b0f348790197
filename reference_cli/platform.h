#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace reference_cli {

// The id of this process.
std::uint64_t current_process_id();

// Makes standard input, output and error carry bytes unchanged, and turns a write to a closed pipe
// into an error instead of a signal, so that a consumer can put back a message it failed to print.
void prepare_standard_streams();

// The value of an environment variable as a path; nothing when it is unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

}  // namespace reference_cli
