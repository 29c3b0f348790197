#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/driver/spinning_mutex.h"
#include "harness/platform/output_stream.h"

namespace harness {

// The report's output stream during a run on several threads. While batching, a write only joins
// a queue, so that the thread holding the run's lock never waits for a slow reader; the thread
// writes the queue after letting the lock go. A thread that finds another one writing leaves its
// bytes to that one, which writes everything queued before it stops: bytes queued during a write
// go out together in the next write, and no byte waits for a later event. Bytes go out in the
// order they were queued. So that a reader that stops reading stops the run too, instead of the
// queue growing without end, a thread that would leave more than kMaxBacklog bytes unwritten waits
// for the writing thread. The first failed write ends all writing; every later call returns it.
// Any thread may call it.
class BatchingOutput final : public OutputStream {
 public:
  static constexpr std::uint64_t kMaxBacklog = std::uint64_t{64} * 1024;

  explicit BatchingOutput(std::unique_ptr<OutputStream> target);

  // While batching, queues the bytes. Otherwise writes them, after everything queued before.
  [[nodiscard]] std::error_code write_all(std::string_view bytes) override;
  // While batching, nothing; otherwise writes what is queued and flushes the target.
  [[nodiscard]] std::error_code flush() override;

  void set_batching(bool on);

  // The number of bytes queued so far: a position for write_through.
  std::uint64_t queued() const;
  // The number of bytes queued and not written yet.
  std::uint64_t unwritten() const;

  // Writes the queue unless another thread is writing it, and returns once the first `position`
  // bytes ever queued are written (at once for 0; at most kMaxBacklog stay unwritten), or with
  // the first write error.
  [[nodiscard]] std::error_code write_through(std::uint64_t position);

 private:
  // Writes until the queue is empty, unless another thread is writing. Called with the lock held;
  // lets it go during each write.
  void write_while_queued(std::unique_lock<SpinningMutex>& lock);

  const std::unique_ptr<OutputStream> target_;
  // Held only to queue bytes or to note a write, never across one: a thread that finds it taken
  // watches it rather than sleeping.
  mutable SpinningMutex mutex_;
  std::condition_variable_any written_more_;
  std::string queue_;
  // An emptied queue kept for its storage, so that a busy run does not allocate for every write.
  std::string spare_;
  std::uint64_t queued_ = 0;
  std::uint64_t written_ = 0;
  bool batching_ = false;
  bool writing_ = false;
  std::error_code error_;
};

}  // namespace harness
