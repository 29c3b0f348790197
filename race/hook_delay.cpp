#include "race/hook_delay.h"

#include "race/milliseconds_setting.h"

namespace race {

std::optional<std::chrono::milliseconds> parse_hook_delay(std::string_view text) {
  return parse_milliseconds(text, std::chrono::milliseconds(0), kMaxHookDelay);
}

std::chrono::milliseconds hook_delay_from(const std::optional<std::string>& value) {
  return milliseconds_setting("RACE_HOOK_DELAY_MS", value, kDefaultHookDelay,
                              std::chrono::milliseconds(0), kMaxHookDelay);
}

}  // namespace race
