#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace soak {

// Writes `bytes` as the file `path`, whole or not at all: into a new file beside it, which then
// replaces it, so that a write that fails (a full disk) leaves neither an empty nor a cut file, and
// no partial one. A path that names something other than a regular file (a device, a pipe) is
// written in place. The error, when there is one.
std::error_code write_document_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace soak
