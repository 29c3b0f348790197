#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace harness {

// What one test printed while its output was captured. Shared under its lock by the test's
// worker and the threads the test starts.
class CaptureBuffer {
 public:
  void append(std::string_view bytes);
  std::string snapshot() const;
  // What was captured so far, leaving the buffer empty: the test's output once it has ended.
  std::string take();

 private:
  mutable std::mutex mutex_;
  std::string bytes_;
};

// The calling thread's capture; null when its output goes to the console.
std::shared_ptr<CaptureBuffer> current_capture();

// Sets the calling thread's capture (null ends it) and returns the one it replaces. A thread
// ends its capture before it ends: the thread's end does not release it.
std::shared_ptr<CaptureBuffer> set_current_capture(std::shared_ptr<CaptureBuffer> capture);

// From the first call on, what any thread with a capture writes to std::cout, std::cerr or
// std::clog goes into its capture, in order; threads without one write to the console as before.
// Later calls change nothing. The routing stays for the rest of the process, so that threads
// abandoned by a fail-fast stop never race its removal. C stdio and child processes write to
// the file descriptors directly and are never captured.
void route_streams_to_captures();

// While alive, a failure that cannot unwind (the process is about to abort) first writes the
// captured output of the failing thread to standard output, then the runtime's report follows.
class AbortHook {
 public:
  AbortHook();
  ~AbortHook();
  AbortHook(const AbortHook&) = delete;
  AbortHook& operator=(const AbortHook&) = delete;
};

// Writes text to the capture of the calling thread when it has one, else to standard error.
// Any thread may call it.
void write_test_output(std::string_view text);

}  // namespace harness
