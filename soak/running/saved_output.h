#pragma once

#include <cstddef>
#include <filesystem>

#include "soak/judging/outcome.h"

namespace soak {

// The whole output of a failing run, kept in a file.
struct SavedOutput {
  Outcome kind = Outcome::Broke;
  std::size_t run = 0;
  std::filesystem::path file;
};

}  // namespace soak
