#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace race {

// The pause between the send and the hook check when RACE_HOOK_DELAY_MS is not set.
inline constexpr std::chrono::milliseconds kDefaultHookDelay{50};
// The longest pause RACE_HOOK_DELAY_MS may ask for.
inline constexpr std::chrono::milliseconds kMaxHookDelay{60000};

// The largest RACE_HOOK_OFFSET_MS either way.
inline constexpr std::chrono::milliseconds kMaxHookOffset{60000};

// When the hook check starts: `pause` after the send has ended, or, with an offset, that long
// after the start of the send (negative: the send starts that long after the hook check).
struct HookStart {
  std::chrono::milliseconds pause = kDefaultHookDelay;
  std::optional<std::chrono::milliseconds> offset;
};

// The start for a race whose RACE_HOOK_DELAY_MS is `delay` and RACE_HOOK_OFFSET_MS is `offset`:
// the pause of hook_delay_from(delay) when no offset is set; the offset (-kMaxHookOffset to
// kMaxHookOffset) otherwise. An invalid value, or both set, is fatal (status 101).
HookStart hook_start_from(const std::optional<std::string>& delay,
                          const std::optional<std::string>& offset);

// `text` as a pause: decimal digits only, 0 to kMaxHookDelay milliseconds; nullopt otherwise.
std::optional<std::chrono::milliseconds> parse_hook_delay(std::string_view text);

// The pause for a race whose RACE_HOOK_DELAY_MS is `value`: kDefaultHookDelay when absent. An
// invalid value is fatal (status 101, the failure report on standard error).
std::chrono::milliseconds hook_delay_from(const std::optional<std::string>& value);

}  // namespace race
