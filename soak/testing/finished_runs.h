#pragma once

// Test-only: finished runs as a soak would have counted them.

#include <cstddef>
#include <optional>

#include "soak/judging/finished_run.h"

namespace soak::fixture {

// Run `number` ended with `outcome` after `seconds`, with the pause `pause` when given; a pass
// exits 0 and a failure 101, and a double delivery says so in its detail.
inline FinishedRun finished_run(std::size_t number, Outcome outcome, double seconds,
                                std::optional<int> pause = std::nullopt) {
  FinishedRun run;
  run.number = number;
  run.outcome = outcome;
  run.seconds = seconds;
  run.hook_timing_ms = pause;
  run.exit_code = outcome == Outcome::Passed ? 0 : 101;
  if (outcome == Outcome::DeliveredTwice) {
    run.detail = "stream_count=2 hook_count=0";
  }
  return run;
}

}  // namespace soak::fixture
