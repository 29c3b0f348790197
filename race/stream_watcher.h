#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/base/result.h"
#include "process/bounded_thread.h"
#include "process/owned_child.h"
#include "race/cli_runner.h"

namespace race {

// What the listener's output reader has recorded, and whether it has stopped recording.
struct StreamSnapshot {
  std::string text;
  bool ended = false;
};

// The listener's recorded output, shared by the test thread and the reader thread. It only
// grows. Like a poisoned lock, it refuses further use once an append failed half-way.
class StreamBuffer {
 public:
  // Appends `line` and one line feed; an error when the buffer is poisoned.
  std::error_code append(std::string_view line);
  // No more appends will come: the reader has stopped.
  void end();
  // Waits until the reader has stopped or `deadline` has passed; whether it has.
  bool wait_for_end(std::chrono::steady_clock::time_point deadline) const;
  // A copy of the text so far; the lock is held only for the copy.
  harness::Result<std::string> snapshot() const;
  // Waits until the text is longer than `seen` bytes, the recording has ended or `deadline` has
  // passed, then copies it. An error when the buffer is poisoned.
  harness::Result<StreamSnapshot> wait_past(std::size_t seen,
                                            std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string text_;
  bool poisoned_ = false;
  bool ended_ = false;
};

// The last bytes the listener wrote to its standard error, at most kStderrTailBytes of them,
// shared by the test thread and the thread that drains the pipe.
class StderrTail {
 public:
  void append(std::string_view bytes);
  std::string text() const;
  // The pipe has reached its end (or failed): no more appends will come.
  void end();
  // Waits until end() or `deadline`; whether it has ended.
  bool wait_for_end(std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string tail_;
  bool ended_ = false;
};

// How long the listener's outputs (and those of what the hook check left behind) may stay open
// after the stop run; the wait ends as they reach their end, whenever whatever holds them closes
// them.
inline constexpr std::chrono::milliseconds kStopGrace = std::chrono::seconds(12);
// How long the reader threads get to reach the end of the listener's outputs once its process
// group and the processes that left it have been ended; only something this process never
// started nor adopted could hold them open longer.
inline constexpr std::chrono::milliseconds kReaderJoinLimit = std::chrono::seconds(2);
// How much of the listener's standard error is kept for the note on a listener that ended early.
inline constexpr std::size_t kStderrTailBytes = 4096;

// The running stream listener, its reader threads and what they share with the test thread,
// owned by the test thread. Dropping it without stopping kills the listener with its group and
// reaps it; readers not joined are detached and end with the listener's outputs.
struct StreamWatcher {
  process::OwnedChild child;
  std::shared_ptr<StreamBuffer> buffer;
  // Records standard output into `buffer`; empty once joined or given up on.
  std::optional<process::BoundedThread> reader;
  std::shared_ptr<StderrTail> stderr_tail;
  // Drains standard error into `stderr_tail`, so that the listener never blocks on it.
  std::optional<process::BoundedThread> stderr_reader;
};

// Starts `poll <listener> listen --setup --pulse-interval 10`, the reader thread that records
// each line it prints and the one that drains its standard error. Raises a test failure when any
// of them cannot be started.
StreamWatcher start_stream_watcher(const std::filesystem::path& home,
                                   std::string_view listener_name);

// The text recorded so far; an error when the buffer is poisoned.
harness::Result<std::string> snapshot_stream_output(const StreamWatcher& watcher);

// StreamBuffer::wait_past on the watcher's buffer.
harness::Result<StreamSnapshot> wait_for_stream_output(
    const StreamWatcher& watcher, std::size_t seen, std::chrono::steady_clock::time_point deadline);

// Whether the listener has ended, without blocking; false when that cannot be told.
bool stream_listener_ended(StreamWatcher& watcher);

// For a listener that has ended: ends its group, waits kReaderJoinLimit at most for the rest of
// its standard error and describes how it ended: "the stream listener ended (exit status 3); its
// standard error ends with:\n<its last kStderrTailBytes, without a last line feed>" (or "...; its
// standard error was empty").
std::string stream_listener_end_note(StreamWatcher& watcher);

// Runs the stop command and reads the listener's outputs, and those of `leftovers->hook`, until
// they reach their end, kStopGrace at most (noted when they do not); then ends the listener's
// group, the groups of `leftovers` and the processes that escaped them (end_escaped_processes),
// joins the readers and returns the final text. Raises when the final snapshot fails, when the
// stop run's outputs cannot be read, and when the output reader does not end within
// kReaderJoinLimit (whatever then holds the listener's output could still print); a stuck
// standard error reader is only noted.
std::string stop_stream_watcher(StreamWatcher& watcher, const std::filesystem::path& home,
                                std::string_view listener_name, Leftovers* leftovers = nullptr);

}  // namespace race
