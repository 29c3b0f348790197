#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace harness {

// Paths to and from UTF-8 text, the form every text takes here. On Windows a path's narrow
// constructor and string() use the ANSI code page, which cannot hold every name.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace harness
