#pragma once

namespace soak {

// How a run's hook check is timed: a pause after the send has returned (RACE_HOOK_DELAY_MS), or
// an offset from the start of the send (RACE_HOOK_OFFSET_MS), which may be negative, so that the
// hook check can overlap the send.
enum class HookTiming { Pause, Offset };

// The hook check's timings a soak draws from, in whole milliseconds, both ends included.
struct HookTimingRange {
  int min_ms = 0;
  int max_ms = 0;
  HookTiming timing = HookTiming::Pause;
};

}  // namespace soak
