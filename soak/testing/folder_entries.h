#pragma once

// Test-only: how many entries a folder holds.

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace soak::fixture {

inline std::size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

}  // namespace soak::fixture
