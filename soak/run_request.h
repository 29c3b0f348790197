#pragma once

#include <cstddef>
#include <optional>

namespace soak {

// One run to make: its number (from 1, in start order) and its pause between send and hook
// check, nullopt for the race's own default.
struct RunRequest {
  std::size_t number = 0;
  std::optional<int> hook_delay_ms;
};

}  // namespace soak
