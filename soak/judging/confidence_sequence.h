#pragma once

#include <cstddef>

#include "soak/judging/statistics.h"

namespace soak {

// The failure rate's 95 % confidence sequence after `failures` failed runs out of `runs`: unlike
// a fixed-size interval, it holds the true rate after every run at once with 95 % probability,
// so a soak may look after each run and stop once it lies on one side of a limit without making
// more than 5 % wrong verdicts in all. No runs give [0, 1].
Interval confidence_sequence(std::size_t failures, std::size_t runs);

enum class RateVerdict {
  Unsettled,  // the sequence still holds the limit
  AtMost,     // the rate is shown to be at most the limit
  Above,      // the rate is shown to be above the limit
};

// Where `failures` of `runs` put the failure rate against `limit` (0 to 1): AtMost once the
// sequence's upper end is at most the limit, Above once its lower end is above it.
RateVerdict rate_verdict(std::size_t failures, std::size_t runs, double limit);

}  // namespace soak
