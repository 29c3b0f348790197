#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/base/result.h"

namespace process {

// Creates or replaces the file at `path` with exactly `bytes`.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file as text; an error when it cannot be read or is not valid UTF-8.
harness::Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace process
