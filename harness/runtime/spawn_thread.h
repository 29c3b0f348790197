#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "harness/base/result.h"
#include "harness/platform/native_thread.h"

namespace harness {

// A thread started by spawn_thread. Not joined, it is detached when destroyed.
class Thread {
 public:
  Thread(NativeThread native, std::shared_ptr<std::atomic<bool>> failed)
      : native_(std::move(native)), failed_(std::move(failed)) {}

  // Waits for the thread to end; true when its body ended by raising a failure.
  bool join();

 private:
  NativeThread native_;
  std::shared_ptr<std::atomic<bool>> failed_;
};

// The stack size of the threads the harness starts: MIN_STACK in bytes, read once per process;
// absent or not a number, 2 MiB.
std::size_t min_stack_size();

// The harness's thread helper: starts `body` on a new thread with min_stack_size() that carries
// `name` in failure reports (empty: "<unnamed>") and writes into the calling thread's capture. A
// failure raised by the body ends the thread and is reported by join(). Tests start their
// threads through it so that their output is captured with the test's.
Result<Thread> spawn_thread(const std::string& name, std::function<void()> body);

}  // namespace harness
