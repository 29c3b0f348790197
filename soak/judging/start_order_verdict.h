#pragma once

#include <cstddef>
#include <map>
#include <optional>

namespace soak {

// The early verdict on a maximum failure rate, over the runs in start order: runs 1..N count once
// every one of them has finished, so that a run which ends sooner than another started before it
// (a failure often ends sooner or later than a pass) cannot bias the sample. Not thread-safe.
class StartOrderVerdict {
 public:
  explicit StartOrderVerdict(double max_failure_rate) : limit_(max_failure_rate) {}

  // Takes the finished run `number` (from 1, each number once); returns the N of the first
  // start-order prefix 1..N that settles the rate against the limit either way, once there is one.
  // A run that is not `judged` (a hunting strategy's) stays out of the rate; its failure alone
  // settles the soak as failed, at its own number, whatever the runs before it show.
  std::optional<std::size_t> add(std::size_t number, bool failed, bool judged = true);

  std::optional<std::size_t> early_verdict_after() const { return early_verdict_after_; }

 private:
  struct Finished {
    bool failed = false;
    bool judged = true;
  };

  double limit_;
  std::size_t prefix_ = 0;                   // runs 1..prefix_ have finished
  std::size_t judged_ = 0;                   // the judged runs among them
  std::size_t judged_failed_ = 0;            // and their failures
  std::map<std::size_t, Finished> waiting_;  // finished after prefix_ + 1, by number
  std::optional<std::size_t> early_verdict_after_;
};

}  // namespace soak
