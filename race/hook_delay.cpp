#include "race/hook_delay.h"

#include "harness/runtime/failure.h"

namespace race {

std::optional<std::chrono::milliseconds> parse_hook_delay(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::chrono::milliseconds::rep value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
    if (value > kMaxHookDelay.count()) {
      return std::nullopt;
    }
  }
  return std::chrono::milliseconds(value);
}

std::chrono::milliseconds hook_delay_from(const std::optional<std::string>& value) {
  if (!value) {
    return kDefaultHookDelay;
  }
  const std::optional<std::chrono::milliseconds> delay = parse_hook_delay(*value);
  if (!delay) {
    harness::fatal("RACE_HOOK_DELAY_MS is `" + *value +
                   "`, should be a whole number of milliseconds from 0 to " +
                   std::to_string(kMaxHookDelay.count()) + ".");
  }
  return *delay;
}

}  // namespace race
