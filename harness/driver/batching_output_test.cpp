#include "harness/driver/batching_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace harness {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;

// Records each write it is given. With hold_first_write set, the first write waits, inside the
// call, until release() (at most kWait), so that a test can act while a write is under way.
class RecordingStream final : public OutputStream {
 public:
  bool hold_first_write = false;
  // The write with this index (from 0) fails with a full-disk error.
  std::optional<std::size_t> fail_at;

  std::error_code write_all(std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    const std::size_t index = writes_.size();
    writes_.emplace_back(bytes);
    if (index == 0 && hold_first_write) {
      entered_.set_value();
      changed_.wait_for(lock, kWait, [&] { return released_; });
    }
    if (fail_at && index == *fail_at) {
      return std::make_error_code(std::errc::no_space_on_device);
    }
    return {};
  }
  std::error_code flush() override { return {}; }

  // Returns once the held first write has begun, at most after kWait.
  bool wait_until_entered() {
    return entered_.get_future().wait_for(kWait) == std::future_status::ready;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::promise<void> entered_;
  bool released_ = false;
  std::vector<std::string> writes_;
};

struct Fixture {
  Fixture() {
    auto owned = std::make_unique<RecordingStream>();
    stream = owned.get();
    output = std::make_unique<BatchingOutput>(std::move(owned));
  }

  // Batching, queues `bytes` and has another thread write them, held inside the write until
  // stream->release(). Returns that thread's result once the write has begun.
  std::future<std::error_code> start_held_write(const std::string& bytes) {
    stream->hold_first_write = true;
    output->set_batching(true);
    EXPECT_FALSE(output->write_all(bytes));
    auto writer = std::async(std::launch::async, [this] { return output->write_through(0); });
    EXPECT_TRUE(stream->wait_until_entered());
    return writer;
  }

  RecordingStream* stream;
  std::unique_ptr<BatchingOutput> output;
};

TEST(BatchingOutput, WritesAtOnceUnlessBatchingAndThenOnlyWhenAsked) {
  Fixture f;
  EXPECT_FALSE(f.output->write_all("header\n"));
  EXPECT_EQ(f.stream->writes(), std::vector<std::string>{"header\n"});
  f.output->set_batching(true);
  EXPECT_FALSE(f.output->write_all("a"));
  EXPECT_FALSE(f.output->flush());
  EXPECT_FALSE(f.output->write_all("b\n"));
  EXPECT_EQ(f.stream->writes().size(), 1u);
  EXPECT_EQ(f.output->queued(), 10u);
  EXPECT_FALSE(f.output->write_through(0));
  EXPECT_EQ(f.stream->writes(), (std::vector<std::string>{"header\n", "ab\n"}));
  f.output->set_batching(false);
  EXPECT_FALSE(f.output->write_all("end\n"));
  EXPECT_EQ(f.stream->writes(), (std::vector<std::string>{"header\n", "ab\n", "end\n"}));
}

// While one thread writes, what others queue goes out in that thread's next write, in order, and
// a thread that needs its bytes written waits for them.
TEST(BatchingOutput, LeavesBytesQueuedDuringAWriteToTheWritingThread) {
  Fixture f;
  auto writer = f.start_held_write("first\n");
  ASSERT_FALSE(f.output->write_all("second\n"));
  ASSERT_FALSE(f.output->write_all("third\n"));
  // Another thread is writing: this one leaves its bytes to it.
  EXPECT_FALSE(f.output->write_through(0));
  auto waiter =
      std::async(std::launch::async, [&] { return f.output->write_through(f.output->queued()); });
  f.stream->release();
  ASSERT_EQ(writer.wait_for(kWait), std::future_status::ready);
  ASSERT_EQ(waiter.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(writer.get());
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(f.stream->writes(), (std::vector<std::string>{"first\n", "second\nthird\n"}));
}

// A reader that stops reading stops the writers too, once the backlog is full.
TEST(BatchingOutput, WaitsForTheWritingThreadWhileTheBacklogIsFull) {
  Fixture f;
  auto writer = f.start_held_write("first\n");
  // Just under the limit: this thread leaves it to the writing one.
  const std::string backlog(BatchingOutput::kMaxBacklog - 16, 'b');
  ASSERT_FALSE(f.output->write_all(backlog));
  EXPECT_FALSE(f.output->write_through(0));
  ASSERT_FALSE(f.output->write_all("one line too many\n"));
  auto blocked = std::async(std::launch::async, [&] { return f.output->write_through(0); });
  // Not a timing check: the call cannot return before the held write is released.
  EXPECT_EQ(blocked.wait_for(20ms), std::future_status::timeout);
  f.stream->release();
  ASSERT_EQ(writer.wait_for(kWait), std::future_status::ready);
  ASSERT_EQ(blocked.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(writer.get());
  EXPECT_FALSE(blocked.get());
  EXPECT_EQ(f.stream->writes(),
            (std::vector<std::string>{"first\n", backlog + "one line too many\n"}));
}

TEST(BatchingOutput, StopsAtTheFirstFailedWriteAndReturnsItFromThenOn) {
  Fixture f;
  f.stream->fail_at = 1;
  ASSERT_FALSE(f.output->write_all("header\n"));
  f.output->set_batching(true);
  ASSERT_FALSE(f.output->write_all("a\n"));
  const std::uint64_t after_a = f.output->queued();
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  EXPECT_EQ(f.output->write_through(after_a), full);
  EXPECT_EQ(f.output->write_all("b\n"), full);
  EXPECT_EQ(f.output->flush(), full);
  EXPECT_EQ(f.output->write_through(f.output->queued()), full);
  f.output->set_batching(false);
  EXPECT_EQ(f.output->write_all("summary\n"), full);
  EXPECT_EQ(f.stream->writes(), (std::vector<std::string>{"header\n", "a\n"}));
}

}  // namespace
}  // namespace harness
