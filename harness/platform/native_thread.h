#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "harness/base/result.h"

namespace harness {

// A thread started through the platform's own API, which, unlike std::thread, takes a stack
// size and says why a start was refused. A handle not joined is detached when destroyed.
class NativeThread {
 public:
  // Starts `body` with the given stack size; `name` labels the thread for debuggers. On refusal
  // the error is the system's: std::errc::resource_unavailable_try_again for a thread limit.
  static Result<NativeThread> start(std::string_view name, std::size_t stack_size,
                                    std::function<void()> body);

  // Relabels the calling thread for debuggers, as `start` labels a new one.
  static void set_current_name(std::string_view name);

  NativeThread(NativeThread&&) noexcept;
  NativeThread& operator=(NativeThread&&) noexcept;
  ~NativeThread();

  // Waits for the thread to end. Does nothing once joined, or on a moved-from handle.
  void join();

 private:
  struct Impl;
  explicit NativeThread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace harness
