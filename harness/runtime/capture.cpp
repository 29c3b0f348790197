#include "harness/runtime/capture.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <streambuf>
#include <utility>

namespace harness {
namespace {

// Held through a plain pointer, set only while the thread has a capture: a thread_local with a
// destructor makes the MinGW-w64 C++ runtime delete a winpthreads key as the process exits, and
// that deletion can block for ever (one exit in five under Wine).
thread_local std::shared_ptr<CaptureBuffer>* tls_capture = nullptr;

// Sends each write to the writing thread's capture, or to the stream's own buffer when the
// thread has none. It keeps no buffer of its own, so output from several threads never mixes
// inside it and every piece lands in the order it was written.
class DispatchingBuf final : public std::streambuf {
 public:
  explicit DispatchingBuf(std::streambuf* console) : console_(console) {}

 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
      return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    if (tls_capture != nullptr) {
      (*tls_capture)->append(std::string_view(&c, 1));
      return ch;
    }
    return console_->sputc(c);
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    if (tls_capture != nullptr) {
      (*tls_capture)->append(std::string_view(data, static_cast<std::size_t>(count)));
      return count;
    }
    return console_->sputn(data, count);
  }

  int sync() override { return tls_capture != nullptr ? 0 : console_->pubsync(); }

 private:
  std::streambuf* console_;
};

struct Routed {
  std::ostream* stream;
  DispatchingBuf* buf;
};

// A value built in place and never destroyed.
template <class T>
class NeverDestroyed {
 public:
  template <class... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (&value_) T(std::forward<Args>(args)...);
  }
  ~NeverDestroyed() {}
  T& get() { return value_; }

 private:
  union {
    T value_;
  };
};

// Never destroyed: threads abandoned by a fail-fast stop may still write while the process ends.
Routed* routed_streams() {
  static NeverDestroyed<DispatchingBuf> out(std::cout.rdbuf());
  static NeverDestroyed<DispatchingBuf> err(std::cerr.rdbuf());
  static NeverDestroyed<DispatchingBuf> log(std::clog.rdbuf());
  static Routed streams[3] = {
      {&std::cout, &out.get()},
      {&std::cerr, &err.get()},
      {&std::clog, &log.get()},
  };
  return streams;
}

std::terminate_handler previous_terminate = nullptr;

[[noreturn]] void terminate_with_captured_output() {
  if (tls_capture != nullptr) {
    const std::string text = (*tls_capture)->snapshot();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  if (previous_terminate != nullptr) {
    previous_terminate();
  }
  std::abort();
}

}  // namespace

void CaptureBuffer::append(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  bytes_.append(bytes);
}

std::string CaptureBuffer::snapshot() const {
  const std::lock_guard lock(mutex_);
  return bytes_;
}

std::string CaptureBuffer::take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(bytes_, std::string());
}

std::shared_ptr<CaptureBuffer> current_capture() {
  return tls_capture != nullptr ? *tls_capture : nullptr;
}

std::shared_ptr<CaptureBuffer> set_current_capture(std::shared_ptr<CaptureBuffer> capture) {
  std::unique_ptr<std::shared_ptr<CaptureBuffer>> previous(std::exchange(tls_capture, nullptr));
  if (capture) {
    tls_capture = new std::shared_ptr<CaptureBuffer>(std::move(capture));
  }
  return previous ? std::move(*previous) : nullptr;
}

void route_streams_to_captures() {
  static const bool routed = [] {
    Routed* streams = routed_streams();
    for (int i = 0; i < 3; ++i) {
      streams[i].stream->flush();
      streams[i].stream->rdbuf(streams[i].buf);
    }
    return true;
  }();
  (void)routed;
}

AbortHook::AbortHook() {
  previous_terminate = std::set_terminate(&terminate_with_captured_output);
}

AbortHook::~AbortHook() {
  std::set_terminate(previous_terminate);
  previous_terminate = nullptr;
}

void write_test_output(std::string_view text) {
  if (tls_capture != nullptr) {
    (*tls_capture)->append(text);
    return;
  }
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

}  // namespace harness
