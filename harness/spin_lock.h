#pragma once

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

// Locks `mutex`, trying for a short while before going to sleep on it. Meant for locks held
// for microseconds by threads that each have a processor: sleeping and waking would cost more
// than the wait.
inline std::unique_lock<std::mutex> lock_spinning(std::mutex& mutex) {
  constexpr int kTries = 4000;
  for (int i = 0; i < kTries; ++i) {
    if (mutex.try_lock()) {
      return std::unique_lock(mutex, std::adopt_lock);
    }
    cpu_relax();
  }
  return std::unique_lock(mutex);
}

}  // namespace harness
