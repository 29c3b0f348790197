#pragma once

// Test-only: comparison with a checked-in expected output (a golden file).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "harness/testing/read_file.h"

namespace harness::fixture {

// Expects `actual` to equal the content of `file`, byte for byte. With UPDATE_GOLDEN=1 in the
// environment, `actual` replaces the file's content instead.
inline void expect_golden(const std::filesystem::path& file, const std::string& actual) {
  if (const char* update = std::getenv("UPDATE_GOLDEN");
      update && std::string_view(update) == "1") {
    std::ofstream(file, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(file)) << file;
  EXPECT_EQ(actual, read_file(file));
}

}  // namespace harness::fixture
