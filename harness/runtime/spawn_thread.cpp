/*
 * Runs a body on a new thread and turns any exception from it into a flag that join returns. The
 * flag is shared, so it outlives a Thread that is destroyed while its thread still runs.
 */
#include "harness/runtime/spawn_thread.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "harness/runtime/capture.h"
#include "harness/runtime/panic_payload.h"
#include "harness/runtime/thread_info.h"

namespace harness {
namespace {

constexpr std::size_t kDefaultStackSize = std::size_t{2} * 1024 * 1024;

std::size_t read_min_stack() {
  const char* value = std::getenv("MIN_STACK");
  if (value == nullptr || *value == '\0') {
    return kDefaultStackSize;
  }
  char* end = nullptr;
  const unsigned long long size = std::strtoull(value, &end, 10);
  // "64k" falls back to the default, and so does "-1", which strtoull would wrap to a huge size.
  if (*end != '\0' || *value == '-' || *value == ' ') {
    return kDefaultStackSize;
  }
  return static_cast<std::size_t>(size);
}

}  // namespace

bool Thread::join() {
  native_.join();
  return failed_->load();
}

std::size_t min_stack_size() {
  static const std::size_t size = read_min_stack();
  return size;
}

Result<Thread> spawn_thread(const std::string& name, std::function<void()> body) {
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // current_capture() is evaluated here, on the calling thread; inside the body it would give the
  // new thread's own.
  auto run = [name, failed, capture = current_capture(), body = std::move(body)] {
    if (!name.empty()) {
      set_current_thread_name(name);
    }
    set_current_capture(capture);
    try {
      body();
    } catch (...) {
      const PanicPayload payload = current_panic_payload();
      if (!payload.text) {
        report_foreign_exception(payload);
      }
      failed->store(true);
    }
    // Cleared last, since the report above still needs both capture and name.
    set_current_capture(nullptr);
    forget_current_thread_name();
  };
  Result<NativeThread> native = NativeThread::start(name, min_stack_size(), std::move(run));
  if (!native) {
    return native.error();
  }
  return Thread(std::move(native).value(), std::move(failed));
}

}  // namespace harness
