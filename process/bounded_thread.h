#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "harness/base/result.h"
#include "harness/runtime/spawn_thread.h"

namespace process {

// An unnamed thread started through the harness's thread helper (so that it writes into the
// test's capture), whose end can be awaited with a time limit. Dropped without a join, the thread
// is detached and ends by itself. Use from one thread at a time.
class BoundedThread {
 public:
  // Starts `body`; the error is the one spawn_thread gave.
  static harness::Result<BoundedThread> start(std::function<void()> body);

  // Joins the thread when it ends by `deadline` (true); else leaves it detached (false). Either
  // way the handle holds no thread afterwards. False as well when it holds none.
  bool join_until(std::chrono::steady_clock::time_point deadline);

 private:
  // Set by the thread as it ends, however its body ends.
  struct EndFlag {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
  };

  BoundedThread(harness::Thread thread, std::shared_ptr<EndFlag> end)
      : thread_(std::move(thread)), end_(std::move(end)) {}

  std::optional<harness::Thread> thread_;
  std::shared_ptr<EndFlag> end_;
};

}  // namespace process
