#pragma once

// Test-only: a bounded wait for something another process or thread brings about.

#include <chrono>
#include <thread>

namespace harness::fixture {

// Calls `holds`, `interval` apart, until it returns true (then true) or a call begun once
// `timeout` had passed returns false (then false). The caller checks the result: a wait never fails
// a test by itself.
template <class Predicate>
bool eventually(Predicate&& holds, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const bool last = std::chrono::steady_clock::now() >= deadline;
    if (holds()) {
      return true;
    }
    if (last) {
      return false;
    }
    std::this_thread::sleep_for(interval);
  }
}

}  // namespace harness::fixture
