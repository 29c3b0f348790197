/*
 * Turns the text of an environment setting into a bounded number of milliseconds. The parser only
 * reports refusal through nullopt; the setting function on top of it separates an unset variable,
 * which takes the fallback, from a bad value, which is fatal.
 */
#include "race/milliseconds_setting.h"

#include "harness/runtime/failure.h"

namespace race {

std::optional<std::chrono::milliseconds> parse_milliseconds(std::string_view text,
                                                            std::chrono::milliseconds min,
                                                            std::chrono::milliseconds max) {
  // With a `min` of 0 the minus stays in the text, so "-5" is refused in the loop as a non-digit.
  const bool negative = min.count() < 0 && text.starts_with('-');
  if (negative) {
    text.remove_prefix(1);
  }
  // Also catches a lone "-", whose sign was just removed.
  if (text.empty()) {
    return std::nullopt;
  }
  // The magnitude is bounded as it grows, so that no number of digits overflows it.
  const auto limit = negative ? -min.count() : max.count();
  std::chrono::milliseconds::rep value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    if (value > limit) {
      return std::nullopt;
    }
  }
  const std::chrono::milliseconds parsed(negative ? -value : value);
  // Matters for a positive `min`: with 5 to 100, "3" stays under the limit above and is refused
  // only here.
  if (parsed < min) {
    return std::nullopt;
  }
  return parsed;
}

std::chrono::milliseconds milliseconds_setting(std::string_view name,
                                               const std::optional<std::string>& value,
                                               std::chrono::milliseconds fallback,
                                               std::chrono::milliseconds min,
                                               std::chrono::milliseconds max) {
  if (!value) {
    return fallback;
  }
  const std::optional<std::chrono::milliseconds> parsed = parse_milliseconds(*value, min, max);
  if (!parsed) {
    harness::fatal(std::string(name) + " is `" + *value +
                   "`, should be a whole number of milliseconds from " +
                   std::to_string(min.count()) + " to " + std::to_string(max.count()) + ".");
  }
  return *parsed;
}

}  // namespace race
