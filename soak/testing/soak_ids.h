#pragma once

// Test-only: soak ids that tests can tell apart by a number.

#include <cstdint>
#include <cstdio>
#include <string>

namespace soak::fixture {

// The id "00000000000000000000000000000007" for 7: of the form of an id, and one per number.
inline std::string soak_id(std::uint64_t number) {
  char text[33];
  std::snprintf(text, sizeof text, "%032llx", static_cast<unsigned long long>(number));
  return text;
}

}  // namespace soak::fixture
