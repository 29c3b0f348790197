#pragma once

#include <cstddef>
#include <span>

namespace soak {

// A range of failure rates, each from 0 to 1.
struct Interval {
  double lower = 0;
  double upper = 1;
};

// The 95 % Wilson score interval of the failure rate after `failures` failed runs out of `runs`.
// With no failures its upper end is the most the rate can be at that confidence. No runs give
// [0, 1].
Interval wilson_interval(std::size_t failures, std::size_t runs);

// The `fraction` quantile (0 to 1) of `sorted` (ascending), interpolating linearly between the
// two closest ranks, so that the median of 1 and 2 is 1.5. 0 when `sorted` is empty.
double quantile(std::span<const double> sorted, double fraction);

}  // namespace soak
