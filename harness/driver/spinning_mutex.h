#pragma once

#include <atomic>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

namespace harness {

// Tells the processor that the thread is waiting on another one (hyper-threads share the core).
inline void cpu_relax() {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_pause();
#elif defined(_MSC_VER) && defined(_M_ARM64)
  __yield();
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A mutex for locks held for microseconds by threads that each have a processor: a thread that
// finds it taken watches it for a short while before going to sleep on it, since sleeping and
// being woken would cost more than the wait. Watching only reads, so the holder keeps the lock's
// cache line until it lets go.
class SpinningMutex {
 public:
  void lock() {
    for (int i = 0; i < kWatchRounds; ++i) {
      if (state_.load(std::memory_order_relaxed) == kFree && try_lock()) {
        return;
      }
      cpu_relax();
    }
    // Marked as having sleepers, so that unlock wakes one.
    while (state_.exchange(kTakenWithSleepers, std::memory_order_acquire) != kFree) {
      state_.wait(kTakenWithSleepers, std::memory_order_relaxed);
    }
  }

  bool try_lock() {
    int expected = kFree;
    return state_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  void unlock() {
    if (state_.exchange(kFree, std::memory_order_release) == kTakenWithSleepers) {
      state_.notify_one();
    }
  }

 private:
  static constexpr int kFree = 0;
  static constexpr int kTaken = 1;
  static constexpr int kTakenWithSleepers = 2;
  static constexpr int kWatchRounds = 4000;

  std::atomic<int> state_{kFree};
};

}  // namespace harness
