#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace race {

// `text` as whole milliseconds from `min` to `max`: decimal digits, after one `-` when `min` is
// negative; nullopt for anything else.
std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text,
                                                            std::chrono::milliseconds min,
                                                            std::chrono::milliseconds max);

// The setting of the environment variable `name`, whose value is `value`: `fallback` when it is
// not set. Any value that parse_milliseconds refuses is fatal (status 101, the failure report on
// standard error): "<name> is `<value>`, should be a whole number of milliseconds from <min> to
// <max>."
std::chrono::milliseconds milliseconds_setting(std::string_view name,
                                               const std::optional<std::string>& value,
                                               std::chrono::milliseconds fallback,
                                               std::chrono::milliseconds min,
                                               std::chrono::milliseconds max);

}  // namespace race
