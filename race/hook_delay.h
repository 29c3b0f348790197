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

// `text` as a pause: decimal digits only, 0 to kMaxHookDelay milliseconds; nullopt otherwise.
std::optional<std::chrono::milliseconds> parse_hook_delay(std::string_view text);

// The pause for a race whose RACE_HOOK_DELAY_MS is `value`: kDefaultHookDelay when absent. An
// invalid value is fatal (status 101, the failure report on standard error).
std::chrono::milliseconds hook_delay_from(const std::optional<std::string>& value);

}  // namespace race
