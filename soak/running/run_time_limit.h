#pragma once

#include <chrono>

namespace soak {

// The default --timeout: the longest a run of a correct CLI may take when its hook check waits up
// to `longest_hook_wait` (the longest pause, or the largest offset either way) and the settle
// window is `settle`, and room for starting and ending processes on a busy machine.
std::chrono::milliseconds default_timeout(std::chrono::milliseconds longest_hook_wait,
                                          std::chrono::milliseconds settle);

}  // namespace soak
