#include "soak/running/run_time_limit.h"

#include "race/race_bounds.h"

namespace soak {
namespace {

// The race's bounds leave out starting the race executable and its four CLI runs, reaping them
// and removing the sandbox home; on a loaded machine with many runs at once each takes far
// longer than alone, and a run cut short there would be the machine's fault, not the CLI's.
constexpr std::chrono::milliseconds kProcessRoom{10000};

}  // namespace

std::chrono::milliseconds default_timeout(std::chrono::milliseconds longest_hook_wait,
                                          std::chrono::milliseconds settle) {
  return race::longest_race(longest_hook_wait, settle) + kProcessRoom;
}

}  // namespace soak
