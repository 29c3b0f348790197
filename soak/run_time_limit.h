#pragma once

#include <chrono>

namespace soak {

// The longest a run of a correct CLI may take with the pause `pause` between send and hook check
// and the settle window `settle`: every bound of the race in turn.
std::chrono::milliseconds longest_correct_run(std::chrono::milliseconds pause,
                                              std::chrono::milliseconds settle);

// The default --timeout: the longest correct run with the longest pause the soak gives, and room
// for starting and ending processes on a busy machine.
std::chrono::milliseconds default_timeout(std::chrono::milliseconds longest_pause,
                                          std::chrono::milliseconds settle);

}  // namespace soak
