#pragma once

// Test-only: an Environment made from a fixed set of variables.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "harness/platform/environment.h"

namespace harness::fixture {

// An Environment in which exactly `variables` are set.
inline Environment env_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    const auto found = variables.find(std::string(name));
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

}  // namespace harness::fixture
