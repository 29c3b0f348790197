#include "process/bounded_thread.h"

#include <utility>

namespace process {
namespace {

// Raises the flag when the body returns and when a failure unwinds it.
template <class Flag>
class RaiseOnExit {
 public:
  explicit RaiseOnExit(Flag& flag) : flag_(flag) {}
  RaiseOnExit(const RaiseOnExit&) = delete;
  RaiseOnExit& operator=(const RaiseOnExit&) = delete;
  ~RaiseOnExit() {
    {
      const std::lock_guard lock(flag_.mutex);
      flag_.ended = true;
    }
    flag_.changed.notify_all();
  }

 private:
  Flag& flag_;
};

}  // namespace

harness::Result<BoundedThread> BoundedThread::start(std::function<void()> body) {
  auto end = std::make_shared<EndFlag>();
  harness::Result<harness::Thread> thread =
      harness::spawn_thread({}, [end, body = std::move(body)] {
        const RaiseOnExit<EndFlag> raise(*end);
        body();
      });
  if (!thread) {
    return thread.error();
  }
  return BoundedThread(std::move(thread).value(), std::move(end));
}

bool BoundedThread::join_until(std::chrono::steady_clock::time_point deadline) {
  if (!thread_) {
    return false;
  }
  bool ended = false;
  {
    std::unique_lock lock(end_->mutex);
    ended = end_->changed.wait_until(lock, deadline, [&] { return end_->ended; });
  }
  if (ended) {
    // The body is over; what is left of the thread ends at once.
    (void)thread_->join();
  }
  thread_.reset();
  return ended;
}

}  // namespace process
