/*
 * Turns the texts of two settings into the moment the hook check starts. The range checks are left
 * to the shared milliseconds parser; this code supplies the bounds and defaults and refuses the
 * two settings together.
 */
#include "race/hook_delay.h"

#include "harness/runtime/failure.h"
#include "race/milliseconds_setting.h"

namespace race {

std::optional<std::chrono::milliseconds> parse_hook_delay(std::string_view text) {
  return parse_milliseconds(text, std::chrono::milliseconds(0), kMaxHookDelay);
}

std::chrono::milliseconds hook_delay_from(const std::optional<std::string>& value) {
  return milliseconds_setting("RACE_HOOK_DELAY_MS", value, kDefaultHookDelay,
                              std::chrono::milliseconds(0), kMaxHookDelay);
}

HookStart hook_start_from(const std::optional<std::string>& delay,
                          const std::optional<std::string>& offset) {
  if (delay && offset) {
    harness::fatal("RACE_HOOK_DELAY_MS and RACE_HOOK_OFFSET_MS are both set; set at most one.");
  }
  if (!offset) {
    return {hook_delay_from(delay), std::nullopt};
  }
  // The offset alone decides here, so the pause just keeps its default. An offset of "0" still
  // counts as set.
  return {kDefaultHookDelay,
          milliseconds_setting("RACE_HOOK_OFFSET_MS", offset, std::chrono::milliseconds(0),
                               -kMaxHookOffset, kMaxHookOffset)};
}

}  // namespace race
