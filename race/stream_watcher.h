#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/base/result.h"
#include "harness/runtime/spawn_thread.h"
#include "race/owned_child.h"

namespace race {

// The listener's recorded output, shared by the test thread and the reader thread. It only
// grows. Like a poisoned lock, it refuses further use once an append failed half-way.
class StreamBuffer {
 public:
  // Appends `line` and one line feed; an error when the buffer is poisoned.
  std::error_code append(std::string_view line);
  // A copy of the text so far; the lock is held only for the copy.
  harness::Result<std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  bool poisoned_ = false;
};

// The running stream listener, its reader thread and their shared buffer, owned by the test
// thread. Dropping it without stopping kills the listener with its group and reaps it; a reader
// not joined is detached and ends with the listener's output.
struct StreamWatcher {
  StreamWatcher(OwnedChild child, std::shared_ptr<StreamBuffer> buffer, harness::Thread reader)
      : child(std::move(child)), buffer(std::move(buffer)), reader(std::move(reader)) {}

  OwnedChild child;
  std::shared_ptr<StreamBuffer> buffer;
  // Empty once joined; a reader not joined is detached with the watcher.
  std::optional<harness::Thread> reader;
};

// Starts `poll <listener> listen --setup --pulse-interval 10` and the reader thread that records
// each line it prints. Raises a test failure when either cannot be started.
StreamWatcher start_stream_watcher(const std::filesystem::path& home,
                                   std::string_view listener_name);

// The text recorded so far; an error when the buffer is poisoned.
harness::Result<std::string> snapshot_stream_output(const StreamWatcher& watcher);

// Runs the stop command, gives the listener 12 s to end, kills and reaps it, joins the reader and
// returns the final text. Only the final snapshot (and the stop run's read) can raise.
std::string stop_stream_watcher(StreamWatcher& watcher, const std::filesystem::path& home,
                                std::string_view listener_name);

}  // namespace race
