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

// Removes `path` with all its content, as std::filesystem::remove_all does; where a folder inside
// lost its owner's permissions (a child may remove them), they are given back first. The error
// of the removal, if it still fails.
std::error_code remove_tree(const std::filesystem::path& path);

}  // namespace process
