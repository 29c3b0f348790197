/*
 * Report bytes gather in one queue under a lock, and one thread at a time carries them to the
 * target with the lock released. Running totals of bytes queued and written serve as stream
 * positions, so a caller waits for a position, not for an empty queue. The first error is kept and
 * stops further writes.
 */
#include "harness/driver/batching_output.h"

#include <algorithm>
#include <utility>

namespace harness {

BatchingOutput::BatchingOutput(std::unique_ptr<OutputStream> target) : target_(std::move(target)) {}

std::error_code BatchingOutput::write_all(std::string_view bytes) {
  std::uint64_t position = 0;
  {
    const std::lock_guard lock(mutex_);
    if (error_) {
      return error_;
    }
    queue_.append(bytes);
    queued_ += bytes.size();
    if (batching_) {
      return {};
    }
    position = queued_;
  }
  return write_through(position);
}

std::error_code BatchingOutput::flush() {
  std::uint64_t position = 0;
  {
    const std::lock_guard lock(mutex_);
    if (batching_ || error_) {
      return error_;
    }
    position = queued_;
  }
  if (const std::error_code error = write_through(position)) {
    return error;
  }
  return target_->flush();
}

void BatchingOutput::set_batching(bool on) {
  const std::lock_guard lock(mutex_);
  // Turning batching off writes nothing by itself; queued bytes stay until a later call drains
  // them.
  batching_ = on;
}

std::uint64_t BatchingOutput::queued() const {
  const std::lock_guard lock(mutex_);
  return queued_;
}

std::uint64_t BatchingOutput::unwritten() const {
  const std::lock_guard lock(mutex_);
  return queued_ - written_;
}

std::error_code BatchingOutput::write_through(std::uint64_t position) {
  std::unique_lock lock(mutex_);
  // With 100000 bytes queued, even position 0 waits until 34464 are written. The check keeps the
  // unsigned subtraction from wrapping.
  if (queued_ > kMaxBacklog) {
    position = std::max(position, queued_ - kMaxBacklog);
  }
  for (;;) {
    write_while_queued(lock);
    if (error_ || written_ >= position) {
      return error_;
    }
    // Another thread is writing what this one waits for.
    written_more_.wait(lock);
  }
}

void BatchingOutput::write_while_queued(std::unique_lock<SpinningMutex>& lock) {
  while (!writing_ && !error_ && !queue_.empty()) {
    // The flag, not the lock, keeps other threads from writing out of order meanwhile.
    writing_ = true;
    std::string bytes = std::exchange(queue_, std::move(spare_));
    lock.unlock();
    const std::error_code error = target_->write_all(bytes);
    lock.lock();
    writing_ = false;
    written_ += bytes.size();
    if (error) {
      error_ = error;
      // What was queued after the failed bytes is never written; its waiters return the error.
      written_ = queued_;
      queue_.clear();
    }
    bytes.clear();
    spare_ = std::move(bytes);
    // Waiters have different positions, so each wakes to check its own.
    written_more_.notify_all();
  }
}

}  // namespace harness
