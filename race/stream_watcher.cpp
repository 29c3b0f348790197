#include "race/stream_watcher.h"

#include <chrono>
#include <exception>
#include <iostream>
#include <vector>

#include "harness/base/text.h"
#include "harness/runtime/failure.h"
#include "race/cli_runner.h"
#include "race/locations.h"

namespace race {
namespace {

namespace at = locations;

// Marks the buffer poisoned when the holder of its lock leaves by an exception.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& poisoned) : poisoned_(poisoned) {}
  ~PoisonOnUnwind() {
    // The count is compared with the one taken at construction, so a guard created while another
    // exception is already unwinding does not poison the buffer on a normal exit.
    if (std::uncaught_exceptions() > exceptions_) {
      poisoned_ = true;
    }
  }

 private:
  bool& poisoned_;
  int exceptions_ = std::uncaught_exceptions();
};

// Line reading over the pipe with an 8 KiB buffer, on the heap: the reading thread runs on the
// harness's stack size, which MIN_STACK may make small.
class LineReader {
 public:
  explicit LineReader(process::OutputPipe pipe) : pipe_(std::move(pipe)) {}

  // Appends the bytes up to and including the next line feed, or up to the end of input, to
  // `line`. False at the end of input with nothing read.
  harness::Result<bool> read_line(std::string& line) {
    // Lets a last line without a line feed count as a line. For the input "a\nb" the calls give
    // "a\n" and true, "b" and true, then nothing and false.
    bool read_any = false;
    for (;;) {
      if (pos_ == end_) {
        harness::Result<std::size_t> got = pipe_.read(buffer_);
        if (!got) {
          return got.error();
        }
        if (*got == 0) {
          return read_any;
        }
        pos_ = 0;
        end_ = *got;
      }
      const std::string_view available(buffer_.data() + pos_, end_ - pos_);
      const std::size_t feed = available.find('\n');
      // Bytes after the line feed stay in the buffer for the next call. With "ab\ncd" available,
      // feed is 2 and take is 3, so "cd" remains; without a line feed everything is taken and the
      // loop reads on, which lets a line be longer than the buffer.
      const std::size_t take = feed == std::string_view::npos ? available.size() : feed + 1;
      line.append(available.substr(0, take));
      pos_ += take;
      read_any = true;
      if (feed != std::string_view::npos) {
        return true;
      }
    }
  }

 private:
  process::OutputPipe pipe_;
  std::vector<char> buffer_ = std::vector<char>(8192);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Tells the buffer's waiters that nothing more will come, however the reader stops.
class EndOnExit {
 public:
  explicit EndOnExit(StreamBuffer& buffer) : buffer_(buffer) {}
  EndOnExit(const EndOnExit&) = delete;
  EndOnExit& operator=(const EndOnExit&) = delete;
  ~EndOnExit() { buffer_.end(); }

 private:
  StreamBuffer& buffer_;
};

void record_lines(process::OutputPipe pipe, StreamBuffer& buffer) {
  const EndOnExit end(buffer);
  LineReader reader(std::move(pipe));
  std::string line;
  for (;;) {
    line.clear();
    harness::Result<bool> got = reader.read_line(line);
    // A read error or the end of input ends the recording for good. A line that is not UTF-8
    // is decoded as every other output is, so that a copy after it still counts.
    if (!got || !*got) {
      return;
    }
    if (line.ends_with('\n')) {
      line.pop_back();
      if (line.ends_with('\r')) {
        line.pop_back();
      }
    }
    if (!harness::is_valid_utf8(line)) {
      line = harness::decode_utf8_lossy(line);
    }
    if (std::error_code error = buffer.append(line)) {
      harness::fail_unwrap_error(error, at::kReaderAppend);
    }
  }
}

// Tells the tail's waiters that nothing more will come, however the drain stops.
class EndTailOnExit {
 public:
  explicit EndTailOnExit(StderrTail& tail) : tail_(tail) {}
  EndTailOnExit(const EndTailOnExit&) = delete;
  EndTailOnExit& operator=(const EndTailOnExit&) = delete;
  ~EndTailOnExit() { tail_.end(); }

 private:
  StderrTail& tail_;
};

void drain_into(process::OutputPipe pipe, StderrTail& tail) {
  const EndTailOnExit end(tail);
  std::vector<char> chunk(kStderrTailBytes);
  for (;;) {
    harness::Result<std::size_t> got = pipe.read(chunk);
    if (!got || *got == 0) {
      return;
    }
    tail.append(std::string_view(chunk.data(), *got));
  }
}

// Starts `body` with the pipe, which it then owns.
template <class Body>
process::BoundedThread start_reader(process::OutputPipe pipe, Body body) {
  harness::Result<process::BoundedThread> thread =
      process::BoundedThread::start([pipe = std::make_shared<process::OutputPipe>(std::move(pipe)),
                                     body] { body(std::move(*pipe)); });
  if (!thread) {
    harness::fail_with_error("failed to spawn thread", thread.error(), at::here());
  }
  return std::move(thread).value();
}

std::string describe_end(process::ChildProcess& child) {
  const harness::Result<int> code = child.wait();
  if (const std::optional<int> signal = child.end_signal()) {
    return "signal " + std::to_string(*signal);
  }
  return code ? "exit status " + std::to_string(*code) : "exit status unknown";
}

}  // namespace

std::error_code StreamBuffer::append(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    if (poisoned_) {
      return std::make_error_code(std::errc::state_not_recoverable);
    }
    // Declared after the lock, so it is destroyed before the lock is released and sets the flag
    // under the mutex. If adding the line feed throws, the text holds a line without its end, and
    // later calls get an error instead of that text.
    PoisonOnUnwind guard(poisoned_);
    text_.append(line);
    text_ += '\n';
  }
  // Notifying after the unlock spares a woken waiter from blocking on the mutex at once.
  changed_.notify_all();
  return {};
}

void StreamBuffer::end() {
  {
    std::lock_guard lock(mutex_);
    // Set even on a poisoned buffer: an append that throws skips its own notification, so this one
    // is what wakes the waiters to find the poison.
    ended_ = true;
  }
  changed_.notify_all();
}

bool StreamBuffer::wait_for_end(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return ended_; });
}

harness::Result<StreamSnapshot> StreamBuffer::wait_past(
    std::size_t seen, std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping, so text that is already longer returns at once. With
  // "line\n" recorded, seen = 4 returns immediately and seen = 5 waits. Reaching the deadline is
  // no error: the caller gets the unchanged text. Once the recording has ended, no call waits any
  // more, so a caller that loops must look at the ended flag.
  changed_.wait_until(lock, deadline, [&] { return poisoned_ || ended_ || text_.size() > seen; });
  if (poisoned_) {
    return std::make_error_code(std::errc::state_not_recoverable);
  }
  return StreamSnapshot{text_, ended_};
}

harness::Result<std::string> StreamBuffer::snapshot() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) {
    return std::make_error_code(std::errc::state_not_recoverable);
  }
  return text_;
}

void StderrTail::append(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  tail_.append(bytes);
  // Cut only now and then, so that appending stays cheap.
  if (tail_.size() > 2 * kStderrTailBytes) {
    tail_.erase(0, tail_.size() - kStderrTailBytes);
  }
}

void StderrTail::end() {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
}

bool StderrTail::wait_for_end(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_until(lock, deadline, [&] { return ended_; });
}

std::string StderrTail::text() const {
  const std::lock_guard lock(mutex_);
  // Between cuts the tail can hold up to twice the limit, so the limit is applied again here.
  return tail_.size() > kStderrTailBytes ? tail_.substr(tail_.size() - kStderrTailBytes) : tail_;
}

StreamWatcher start_stream_watcher(const std::filesystem::path& home,
                                   std::string_view listener_name) {
  process::OwnedChild child = spawn_cli(
      home, {"poll", std::string(listener_name), "listen", "--setup", "--pulse-interval", "10"},
      {});
  std::optional<process::OutputPipe> out = child->take_stdout();
  if (!out) {
    harness::fail_missing("stream child stdout missing", at::kStreamStdout);
  }
  process::OutputPipe err = harness::unwrap(child->take_stderr(), at::here());
  auto buffer = std::make_shared<StreamBuffer>();
  auto tail = std::make_shared<StderrTail>();
  process::BoundedThread reader = start_reader(
      std::move(*out),
      [share = buffer](process::OutputPipe pipe) { record_lines(std::move(pipe), *share); });
  process::BoundedThread stderr_reader = start_reader(
      std::move(err),
      [share = tail](process::OutputPipe pipe) { drain_into(std::move(pipe), *share); });
  return StreamWatcher{std::move(child), std::move(buffer), std::move(reader), std::move(tail),
                       std::move(stderr_reader)};
}

harness::Result<std::string> snapshot_stream_output(const StreamWatcher& watcher) {
  return watcher.buffer->snapshot();
}

harness::Result<StreamSnapshot> wait_for_stream_output(
    const StreamWatcher& watcher, std::size_t seen,
    std::chrono::steady_clock::time_point deadline) {
  return watcher.buffer->wait_past(seen, deadline);
}

bool stream_listener_ended(StreamWatcher& watcher) {
  const harness::Result<bool> ended = watcher.child->try_wait();
  return ended && *ended;
}

std::string stream_listener_end_note(StreamWatcher& watcher) {
  // The end is described before the group is ended, so that the note tells how the listener itself
  // finished. Ending the group then closes what leftover processes hold open, which lets the
  // reader reach the end of standard error before the tail is read. A join that times out is
  // tolerated: the tail has its own mutex and can be read while the reader still runs.
  const std::string end = describe_end(*watcher.child);
  watcher.child.end();
  if (watcher.stderr_reader) {
    (void)watcher.stderr_reader->join_until(std::chrono::steady_clock::now() + kReaderJoinLimit);
    watcher.stderr_reader.reset();
  }
  // The tail is cut at a byte count, possibly inside a multi-byte character, hence the lossy
  // decoding.
  std::string err = harness::decode_utf8_lossy(watcher.stderr_tail->text());
  if (err.ends_with('\n')) {
    err.pop_back();
  }
  if (err.empty()) {
    return "the stream listener ended (" + end + "); its standard error was empty";
  }
  return "the stream listener ended (" + end + "); its standard error ends with:\n" + err;
}

std::string stop_stream_watcher(StreamWatcher& watcher, const std::filesystem::path& home,
                                std::string_view listener_name, Leftovers* leftovers) {
  run_stop(home, listener_name);
  // Whatever holds the outputs may still print a copy, so they are read to their end, not only
  // until the listener itself has exited. A silent holder costs the bound.
  const auto stop_due = std::chrono::steady_clock::now() + kStopGrace;
  const bool listener_closed =
      watcher.buffer->wait_for_end(stop_due) && watcher.stderr_tail->wait_for_end(stop_due);
  const bool hook_closed =
      !leftovers || !leftovers->hook || leftovers->hook->wait_for_end(stop_due);
  if (!listener_closed) {
    std::cerr << "note: the stream listener's output was still open " << duration_text(kStopGrace)
              << " after the stop run; what held it was ended" << std::endl;
  }
  if (!hook_closed) {
    std::cerr << "note: the output of what hook-check left behind was still open "
              << duration_text(kStopGrace) << " after the stop run; it was ended" << std::endl;
  }
  // Ends the listener's whole group, those of the runs that left processes behind, and what
  // escaped them all, so that nothing keeps the outputs open.
  watcher.child.end();
  if (leftovers) {
    for (std::optional<LingeringOutputs>* run : {&leftovers->send, &leftovers->hook}) {
      if (*run) {
        (*run)->end_group();
      }
    }
  }
  end_escaped_processes();
  const auto readers_due = std::chrono::steady_clock::now() + kReaderJoinLimit;
  const bool recorded = !watcher.reader || watcher.reader->join_until(readers_due);
  watcher.reader.reset();
  if (watcher.stderr_reader && !watcher.stderr_reader->join_until(readers_due)) {
    std::cerr << "note: the stream listener's standard error was still open "
              << duration_text(kReaderJoinLimit) << " after its process group was ended"
              << std::endl;
  }
  watcher.stderr_reader.reset();
  if (!recorded) {
    harness::raise_failure("stream reader did not end within " + duration_text(kReaderJoinLimit) +
                               " of stopping the listener: something outside its process group "
                               "holds its standard output",
                           at::kFinalSnapshot);
  }
  return harness::unwrap(snapshot_stream_output(watcher), at::kFinalSnapshot);
}

}  // namespace race
