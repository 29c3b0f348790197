#pragma once

#include <chrono>
#include <optional>
#include <string>

// The race test's own pauses and bounds. With those of the CLI runner (cli_runner.h) and the
// stream watcher (stream_watcher.h) they bound how long one race may take.

namespace race {

// The listener gets this long to publish info.json; there is no readiness signal to wait for.
inline constexpr std::chrono::milliseconds kListenerStartPause{500};
// A listener slowed down by a loaded machine gets this much longer, looked at this often; a
// listener that has ended is given up on at once.
inline constexpr std::chrono::milliseconds kInfoJsonPatience = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kInfoJsonRetryInterval{50};
// How long the test waits for a first sighting of the token; it wakes as each line arrives.
inline constexpr std::chrono::milliseconds kSightingTimeout = std::chrono::seconds(2);
// The longest settle window RACE_SETTLE_MS may ask for.
inline constexpr std::chrono::milliseconds kMaxSettle = std::chrono::seconds(60);

// The settle window for a race whose RACE_SETTLE_MS is `value`: after the first sighting of the
// token, both outputs are watched this much longer before the listener is stopped, so that a
// consumer that delivers late is caught. 0 (and absent) is no window. An invalid value is fatal.
std::chrono::milliseconds settle_window_from(const std::optional<std::string>& value);

}  // namespace race
