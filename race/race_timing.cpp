/*
 * Reads the settle window from its setting: 0 ms when unset, fatal outside 0 to kMaxSettle.
 */
#include "race/race_timing.h"

#include "race/milliseconds_setting.h"

namespace race {

std::chrono::milliseconds settle_window_from(const std::optional<std::string>& value) {
  return milliseconds_setting("RACE_SETTLE_MS", value, std::chrono::milliseconds(0),
                              std::chrono::milliseconds(0), kMaxSettle);
}

}  // namespace race
