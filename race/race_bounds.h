#pragma once

#include <chrono>

#include "race/cli_runner.h"
#include "race/race_timing.h"
#include "race/stream_watcher.h"

namespace race {

// The longest one race may take and still end by itself, whatever its verdict, when the hook
// check waits `hook_wait` (the pause after the send, or the size of the offset) and the settle
// window is `settle`: every bound used to its end. Process start-up and the removal of the
// sandbox home come on top.
constexpr std::chrono::milliseconds longest_race(std::chrono::milliseconds hook_wait,
                                                 std::chrono::milliseconds settle) {
  // A send, hook-check or stop run: its limit, then the grace for outputs it left open.
  constexpr std::chrono::milliseconds kLongestRun = kRunLimit + kExitedOutputGrace;
  return kListenerStartPause + kInfoJsonPatience + kInfoJsonRetryInterval + kLongestRun +
         hook_wait + kLongestRun + kSightingTimeout + settle + kLongestRun + kStopGrace +
         process::kAdoptedEndLimit + kReaderJoinLimit;
}

}  // namespace race
