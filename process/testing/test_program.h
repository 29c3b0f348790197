#pragma once

#include <filesystem>

namespace process::testing {

// The child program of the process tests (testing/test_program.cpp), built beside them.
inline std::filesystem::path test_program_path() {
  return TEST_PROGRAM_PATH;
}

}  // namespace process::testing
