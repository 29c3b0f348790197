#include "soak/run_time_limit.h"

#include "race/cli_runner.h"

namespace soak {
namespace {

using std::chrono::milliseconds;

// The race's own waits, in the order a run meets them.
constexpr milliseconds kListenerStartPause{500};
constexpr milliseconds kInfoJsonPatience{10000};
constexpr milliseconds kSightingWait{2000 + 100};       // and one poll interval
constexpr milliseconds kListenerStopWait{12000 + 200};  // and one poll interval
// Starting the race and its four CLI runs, reading their pipes to the end, reaping them.
constexpr milliseconds kProcessRoom{10000};

}  // namespace

milliseconds longest_correct_run(milliseconds pause, milliseconds settle) {
  // The send, the hook check and the stop may each take up to their run limit.
  return kListenerStartPause + kInfoJsonPatience + race::kRunLimit + pause + race::kRunLimit +
         kSightingWait + settle + race::kRunLimit + kListenerStopWait;
}

milliseconds default_timeout(milliseconds longest_pause, milliseconds settle) {
  return longest_correct_run(longest_pause, settle) + kProcessRoom;
}

}  // namespace soak
