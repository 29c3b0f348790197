#pragma once

#include <optional>

namespace soak {

// From now on SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break and closing the console)
// only record that the soak should stop, and a closed standard output is a write error rather than
// SIGPIPE. Call once from main before starting any thread.
void install_stop_handlers();

// The number of the first stop signal that arrived (SIGHUP 1, SIGINT 2, SIGTERM 15), or nullopt.
// Any thread.
std::optional<int> stop_signal();

}  // namespace soak
