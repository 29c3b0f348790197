#include "race/stream_watcher.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

#include "harness/base/text.h"
#include "harness/runtime/failure.h"
#include "race/cli_runner.h"
#include "race/locations.h"

namespace race {
namespace {

namespace at = locations;
using namespace std::chrono_literals;

constexpr auto kStopGrace = 12s;
constexpr auto kExitPollInterval = 200ms;

// Marks the buffer poisoned when the holder of its lock leaves by an exception.
class PoisonOnUnwind {
 public:
  explicit PoisonOnUnwind(bool& poisoned) : poisoned_(poisoned) {}
  ~PoisonOnUnwind() {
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
  explicit LineReader(OutputPipe pipe) : pipe_(std::move(pipe)) {}

  // Appends the bytes up to and including the next line feed, or up to the end of input, to
  // `line`. False at the end of input with nothing read.
  harness::Result<bool> read_line(std::string& line) {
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
  OutputPipe pipe_;
  std::vector<char> buffer_ = std::vector<char>(8192);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

void record_lines(OutputPipe pipe, StreamBuffer& buffer) {
  LineReader reader(std::move(pipe));
  std::string line;
  for (;;) {
    line.clear();
    harness::Result<bool> got = reader.read_line(line);
    // A read error, the end of input or a line that is not UTF-8 ends the recording for good.
    if (!got || !*got || !harness::is_valid_utf8(line)) {
      return;
    }
    if (line.ends_with('\n')) {
      line.pop_back();
      if (line.ends_with('\r')) {
        line.pop_back();
      }
    }
    if (std::error_code error = buffer.append(line)) {
      harness::fail_unwrap_error(error, at::kReaderAppend);
    }
  }
}

}  // namespace

std::error_code StreamBuffer::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (poisoned_) {
    return std::make_error_code(std::errc::state_not_recoverable);
  }
  PoisonOnUnwind guard(poisoned_);
  text_.append(line);
  text_ += '\n';
  return {};
}

harness::Result<std::string> StreamBuffer::snapshot() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) {
    return std::make_error_code(std::errc::state_not_recoverable);
  }
  return text_;
}

StreamWatcher start_stream_watcher(const std::filesystem::path& home,
                                   std::string_view listener_name) {
  OwnedChild child = spawn_cli(
      home, {"poll", std::string(listener_name), "listen", "--setup", "--pulse-interval", "10"},
      {});
  std::optional<OutputPipe> out = child->take_stdout();
  if (!out) {
    harness::fail_missing("stream child stdout missing", at::kStreamStdout);
  }
  auto buffer = std::make_shared<StreamBuffer>();
  harness::Result<harness::Thread> reader =
      harness::spawn_thread({}, [pipe = std::make_shared<OutputPipe>(std::move(*out)),
                                 share = buffer] { record_lines(std::move(*pipe), *share); });
  if (!reader) {
    harness::fail_with_error("failed to spawn thread", reader.error(), at::here());
  }
  return StreamWatcher(std::move(child), std::move(buffer), std::move(reader).value());
}

harness::Result<std::string> snapshot_stream_output(const StreamWatcher& watcher) {
  return watcher.buffer->snapshot();
}

std::string stop_stream_watcher(StreamWatcher& watcher, const std::filesystem::path& home,
                                std::string_view listener_name) {
  run_stop(home, listener_name);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    harness::Result<bool> ended = watcher.child->try_wait();
    if (!ended || *ended) {
      break;
    }
    std::this_thread::sleep_for(kExitPollInterval);
  }
  watcher.child.end();
  if (watcher.reader) {
    (void)watcher.reader->join();
    watcher.reader.reset();
  }
  return harness::unwrap(snapshot_stream_output(watcher), at::kFinalSnapshot);
}

}  // namespace race
