#pragma once

// Test-only: the whole content of a file, read or written.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace harness::fixture {

// The bytes of `file`, unchanged; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

// Replaces the content of `file` with `bytes`.
inline void write_file(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

}  // namespace harness::fixture
