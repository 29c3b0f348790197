#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <system_error>

#include "harness/base/result.h"

namespace perturb {

// Threads that keep processors busy beside a soak's runs, each at a niceness drawn once from
// [niceness_min, niceness_max], so that the runs' processes lose their processor at random
// points for spans of different lengths. Dropping the handle stops and joins every thread; each
// notices the stop within about a millisecond.
class BusyThreads {
 public:
  // Starts `count` threads. On a start that fails, the threads already started are stopped and
  // joined, and the error is the system's.
  static harness::Result<BusyThreads> start(std::size_t count, int niceness_min, int niceness_max,
                                            std::uint64_t seed);

  BusyThreads(BusyThreads&&) noexcept;
  BusyThreads& operator=(BusyThreads&&) noexcept;
  ~BusyThreads();

  std::size_t size() const;

 private:
  struct State;
  explicit BusyThreads(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace perturb
