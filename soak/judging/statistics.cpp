#include "soak/judging/statistics.h"

#include <algorithm>
#include <cmath>

namespace soak {
namespace {

// The standard normal quantile of 0.975: 95 % of the distribution lies within this many
// standard deviations of the mean.
constexpr double kZ = 1.959963984540054;

}  // namespace

Interval wilson_interval(std::size_t failures, std::size_t runs) {
  if (runs == 0) {
    return {0, 1};
  }
  const double n = static_cast<double>(runs);
  const double p = static_cast<double>(std::min(failures, runs)) / n;
  const double z2 = kZ * kZ;
  const double denominator = 1 + z2 / n;
  const double centre = (p + z2 / (2 * n)) / denominator;
  const double half_width = kZ * std::sqrt(p * (1 - p) / n + z2 / (4 * n * n)) / denominator;
  // Clamped, since rounding can leave an end a hair outside [0, 1] at 0 or N failures.
  return {std::max(0.0, centre - half_width), std::min(1.0, centre + half_width)};
}

double quantile(std::span<const double> sorted, double fraction) {
  if (sorted.empty()) {
    return 0;
  }
  const double rank = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(rank));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (rank - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

}  // namespace soak
