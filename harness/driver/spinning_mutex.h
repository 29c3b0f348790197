#pragma once

#include <atomic>
#include <mutex>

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
// being woken would cost more than the wait. Watching only reads `held_`, so the holder keeps the
// lock's cache line until it lets go.
//
// The sleep is std::mutex's own, not std::atomic::wait: MinGW-w64's C++ runtime has no platform
// wait behind atomic waits and can miss the wake-up of a waiter that goes to sleep while the
// holder lets go, which left a parallel run asleep for ever.
class SpinningMutex {
 public:
  void lock() {
    for (int i = 0; i < kWatchRounds; ++i) {
      if (!held_.load(std::memory_order_relaxed) && try_lock()) {
        return;
      }
      cpu_relax();
    }
    mutex_.lock();
    held_.store(true, std::memory_order_relaxed);
  }

  bool try_lock() {
    if (!mutex_.try_lock()) {
      return false;
    }
    held_.store(true, std::memory_order_relaxed);
    return true;
  }

  void unlock() {
    held_.store(false, std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  static constexpr int kWatchRounds = 4000;

  std::mutex mutex_;
  // Set while the lock is held; only a hint for the watchers, the mutex decides.
  std::atomic<bool> held_{false};
};

}  // namespace harness
