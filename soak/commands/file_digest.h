#pragma once

#include <filesystem>
#include <string>

#include "harness/base/result.h"

namespace soak {

// The SHA-256 of the whole content of `file` in 64 lower-case hexadecimal digits, which names a
// CLI or race executable whatever its path (platform code: libcrypto on POSIX, BCrypt on
// Windows); the error when it cannot be read.
harness::Result<std::string> file_sha256(const std::filesystem::path& file);

// `digest`'s bytes as lower-case hexadecimal digits.
std::string hex_text(const unsigned char* digest, std::size_t size);

}  // namespace soak
