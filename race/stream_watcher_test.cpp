/*
 * Tests the recording of a listener's output at two levels. One test runs a whole start and stop
 * against the fake CLI; the others drive a bare StreamBuffer from a second thread, checking that
 * readers see complete lines and what ends a wait.
 */
#include "race/stream_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "harness/testing/eventually.h"
#include "race/sandbox_home.h"
#include "race/testing/fake_cli.h"

namespace race {
namespace {

TEST(StreamWatcher, RecordsEachLineWithOneLineFeed) {
  testing::FakeCli fake("lines_then_exit");
  const SandboxHome home = setup_sandbox_home();
  StreamWatcher watcher = start_stream_watcher(home.path(), "listener");
  // The listener exits by itself before the stop; stopping it does no harm.
  harness::fixture::eventually([&] { return watcher.child->try_wait().value(); },
                               std::chrono::seconds(10), std::chrono::milliseconds(5));
  // The fake prints "one\r\ntwo\nthree", so this covers a dropped carriage return and a line feed
  // added to an unfinished last line.
  EXPECT_EQ(stop_stream_watcher(watcher, home.path(), "listener"), "one\ntwo\nthree\n");
  EXPECT_FALSE(watcher.reader.has_value());

  const std::vector<nlohmann::json> runs = fake.runs();
  // The stop command runs even though the listener has already exited; asserted first because the
  // indexing below needs both entries.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["command"], "poll");
  EXPECT_EQ(runs[1]["command"], "stop");
}

TEST(StreamBuffer, SnapshotsSeeWholeLines) {
  StreamBuffer buffer;
  const std::string line(4096, 'x');
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      EXPECT_FALSE(buffer.append(line));
    }
    done = true;
  });
  while (!done) {
    const std::string seen = buffer.snapshot().value();
    // Each append adds 4097 bytes, so a line caught without its line feed would leave a remainder.
    ASSERT_EQ(seen.size() % (line.size() + 1), 0u);
    if (!seen.empty()) {
      ASSERT_EQ(seen.back(), '\n');
    }
  }
  writer.join();
  EXPECT_EQ(buffer.snapshot().value().size(), 2000 * (line.size() + 1));
}

TEST(StreamBuffer, WaitPastWakesOnAnAppendOnTheEndAndAtTheDeadline) {
  using Clock = std::chrono::steady_clock;
  StreamBuffer buffer;
  const StreamSnapshot idle =
      buffer.wait_past(0, Clock::now() + std::chrono::milliseconds(20)).value();
  EXPECT_EQ(idle.text, "");
  EXPECT_FALSE(idle.ended);

  std::thread writer([&] { EXPECT_FALSE(buffer.append("line")); });
  // Passes whether the append lands before or during the wait, since 5 bytes exceed 0 either way.
  const StreamSnapshot grown = buffer.wait_past(0, Clock::now() + std::chrono::seconds(10)).value();
  writer.join();
  EXPECT_EQ(grown.text, "line\n");

  std::thread ender([&] { buffer.end(); });
  // "line\n" is exactly 5 bytes, so the text is not past `seen` and only end() can finish this
  // wait early.
  const StreamSnapshot ended = buffer.wait_past(5, Clock::now() + std::chrono::seconds(10)).value();
  ender.join();
  EXPECT_EQ(ended.text, "line\n");
  EXPECT_TRUE(ended.ended);
}

}  // namespace
}  // namespace race
