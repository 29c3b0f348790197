/*
 * Writes times as text, with integer arithmetic where no digit may be lost and printf patterns
 * where the value is rounded or cut to whole units.
 */
#include "soak/settings/time_text.h"

#include "soak/settings/formatted_text.h"

namespace soak {

std::string exact_seconds_text(std::chrono::milliseconds span) {
  std::string text = std::to_string(span.count() / 1000);
  if (auto rest = span.count() % 1000; rest != 0) {
    // Adding 1000 keeps leading zeros that to_string would drop: 7 becomes "1007", then "007". For
    // 850 the trailing zero goes next, leaving "85".
    std::string decimals = std::to_string(1000 + rest).substr(1);
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += "." + decimals;
  }
  return text + " s";
}

std::string rounded_seconds_text(double seconds) {
  return formatted_text("%.1f s", seconds);
}

std::string clock_text(std::chrono::steady_clock::duration span) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (total >= 3600) {
    return formatted_text("%lldh%02lldm", static_cast<long long>(total / 3600),
                          static_cast<long long>(total % 3600 / 60));
  }
  if (total >= 60) {
    return formatted_text("%lldm%02llds", static_cast<long long>(total / 60),
                          static_cast<long long>(total % 60));
  }
  return formatted_text("%llds", static_cast<long long>(total));
}

}  // namespace soak
