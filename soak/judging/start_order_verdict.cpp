#include "soak/judging/start_order_verdict.h"

#include "soak/judging/confidence_sequence.h"

namespace soak {

std::optional<std::size_t> StartOrderVerdict::add(std::size_t number, bool failed, bool judged) {
  if (number <= prefix_ || early_verdict_after_) {
    return early_verdict_after_;
  }
  if (failed && !judged) {
    // A failure is proof whatever runs came before it: no sample to bias.
    early_verdict_after_ = number;
    return early_verdict_after_;
  }
  waiting_.emplace(number, Finished{failed, judged});
  // Each prefix is looked at on its own: the first one that settles is the verdict's N, even when
  // a run that ended late lets several join at once.
  for (auto next = waiting_.begin(); next != waiting_.end() && next->first == prefix_ + 1;
       next = waiting_.erase(next)) {
    ++prefix_;
    if (next->second.judged) {
      ++judged_;
      judged_failed_ += next->second.failed;
    }
    if (!early_verdict_after_ &&
        rate_verdict(judged_failed_, judged_, limit_) != RateVerdict::Unsettled) {
      early_verdict_after_ = prefix_;
    }
  }
  return early_verdict_after_;
}

}  // namespace soak
