#include "soak/judging/confidence_sequence.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace soak {
namespace {

// Robbins' mixture martingale for Bernoulli runs: the likelihood of the runs averaged over a
// Beta(a, b) prior on the rate, divided by their likelihood at a rate p. At the true rate it is
// a nonnegative martingale with mean 1, so by Ville's inequality it reaches 1/alpha with
// probability at most alpha, ever. The rates where it stays below 1/alpha form the sequence.
// The prior puts most of its weight on low rates (mean 4 %), where soaks look: it settles a
// clean CLI against 5 % in 70 runs (a uniform prior needs 158) and still catches 10 % against 1 %
// in about 35.
constexpr double kPriorA = 0.2;
constexpr double kPriorB = 5;
const double kThreshold = std::log(1 / 0.05);

double log_beta(double x, double y) {
  return std::lgamma(x) + std::lgamma(y) - std::lgamma(x + y);
}

// log of the averaged likelihood, which does not depend on the rate.
double log_mixture(double failures, double passes) {
  return log_beta(kPriorA + failures, kPriorB + passes) - log_beta(kPriorA, kPriorB);
}

// log of the likelihood at `rate`; minus infinity where the runs rule the rate out.
double log_likelihood(double failures, double passes, double rate) {
  const double at_failures = failures == 0 ? 0 : failures * std::log(rate);
  const double at_passes = passes == 0 ? 0 : passes * std::log1p(-rate);
  return at_failures + at_passes;
}

bool excluded(double log_mix, double failures, double passes, double rate) {
  return log_mix - log_likelihood(failures, passes, rate) >= kThreshold;
}

// The excluded rate nearest to `inside` on the way to `outside` (an excluded end), by bisection.
double boundary(double log_mix, double failures, double passes, double inside, double outside) {
  for (int step = 0; step < 60; ++step) {
    const double middle = (inside + outside) / 2;
    (excluded(log_mix, failures, passes, middle) ? outside : inside) = middle;
  }
  return outside;
}

}  // namespace

Interval confidence_sequence(std::size_t failures, std::size_t runs) {
  if (runs == 0) {
    return {0, 1};
  }
  const auto f = static_cast<double>(std::min(failures, runs));
  const auto p = static_cast<double>(runs) - f;
  const double log_mix = log_mixture(f, p);
  // The observed rate always lies inside: no rate fits the runs better than it does.
  const double observed = f / (f + p);
  Interval interval{0, 1};
  if (excluded(log_mix, f, p, 0)) {
    interval.lower = boundary(log_mix, f, p, observed, 0);
  }
  if (excluded(log_mix, f, p, 1)) {
    interval.upper = boundary(log_mix, f, p, observed, 1);
  }
  return interval;
}

RateVerdict rate_verdict(std::size_t failures, std::size_t runs, double limit) {
  if (limit >= 1) {
    return RateVerdict::AtMost;
  }
  if (runs == 0) {
    return RateVerdict::Unsettled;
  }
  const auto f = static_cast<double>(std::min(failures, runs));
  const auto p = static_cast<double>(runs) - f;
  // The sequence is an interval around the observed rate: the limit lies outside it exactly when
  // the limit itself is excluded, and on the side where it lies from the observed rate.
  if (!excluded(log_mixture(f, p), f, p, limit)) {
    return RateVerdict::Unsettled;
  }
  return f / (f + p) < limit ? RateVerdict::AtMost : RateVerdict::Above;
}

}  // namespace soak
