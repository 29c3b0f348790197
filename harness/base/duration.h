#pragma once

#include <chrono>
#include <compare>
#include <cstdint>

namespace harness {

// Whole seconds plus nanoseconds (0 to 999,999,999), as the reports and time limits use them.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static constexpr Duration from_millis(std::uint64_t millis) {
    return {millis / 1000, static_cast<std::uint32_t>(millis % 1000 * 1'000'000)};
  }
  static constexpr Duration from_nanos(std::uint64_t nanos) {
    return {nanos / 1'000'000'000, static_cast<std::uint32_t>(nanos % 1'000'000'000)};
  }
  // Negative spans count as zero.
  static constexpr Duration from_chrono(std::chrono::nanoseconds span) {
    return span.count() < 0 ? Duration{} : from_nanos(static_cast<std::uint64_t>(span.count()));
  }

  constexpr double as_secs_f64() const {
    return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
  }
  constexpr auto operator<=>(const Duration&) const = default;
};

}  // namespace harness
