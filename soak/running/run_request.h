#pragma once

#include <cstddef>
#include <optional>

#include "soak/settings/hook_timing.h"
#include "soak/settings/strategy.h"

namespace soak {

// One run to make: its number (from 1, in start order) and when its hook check starts (see
// HookTiming), nullopt for the race's own default.
struct RunRequest {
  std::size_t number = 0;
  std::optional<int> hook_timing_ms;
  HookTiming hook_timing = HookTiming::Pause;
  // The strategy drawn from the soak's portfolio; nullopt when every run goes one way.
  std::optional<Strategy> strategy = std::nullopt;
};

}  // namespace soak
