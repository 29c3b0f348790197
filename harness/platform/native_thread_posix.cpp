#include <pthread.h>

#include <array>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "harness/platform/native_thread.h"

namespace harness {

struct NativeThread::Impl {
  pthread_t handle{};
  bool joined = false;
};

namespace {

struct StartBlock {
  std::string name;
  std::function<void()> body;
};

void* thread_main(void* arg) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
  NativeThread::set_current_name(start->name);
  start->body();
  return nullptr;
}

}  // namespace

void NativeThread::set_current_name(std::string_view name) {
  // Linux keeps at most 15 bytes of a thread name. Tests of one module often share those, and
  // the call is a system call, so a reused worker skips it when the label stays the same.
  thread_local std::array<char, 16> current_label{};
  std::array<char, 16> label{};
  name.copy(label.data(), label.size() - 1);
  if (label == current_label) {
    return;
  }
  if (::pthread_setname_np(::pthread_self(), label.data()) == 0) {
    current_label = label;
  }
}

NativeThread::NativeThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NativeThread::NativeThread(NativeThread&&) noexcept = default;
NativeThread& NativeThread::operator=(NativeThread&&) noexcept = default;

NativeThread::~NativeThread() {
  if (impl_ && !impl_->joined) {
    ::pthread_detach(impl_->handle);
  }
}

Result<NativeThread> NativeThread::start(std::string_view name, std::size_t stack_size,
                                         std::function<void()> body) {
  pthread_attr_t attr;
  if (const int error = ::pthread_attr_init(&attr); error != 0) {
    return std::error_code(error, std::system_category());
  }
  // The system may round the size up or refuse one below its minimum; a refused size falls back
  // to the default rather than failing the test.
  (void)::pthread_attr_setstacksize(&attr, stack_size);
  auto start_block = std::make_unique<StartBlock>(StartBlock{std::string(name), std::move(body)});
  auto impl = std::make_unique<Impl>();
  const int error = ::pthread_create(&impl->handle, &attr, &thread_main, start_block.get());
  ::pthread_attr_destroy(&attr);
  if (error != 0) {
    return std::error_code(error, std::system_category());
  }
  // The new thread owns the block now and frees it.
  static_cast<void>(start_block.release());
  return NativeThread(std::move(impl));
}

void NativeThread::join() {
  // A moved-from handle has no thread; a joined one has none left.
  if (!impl_ || impl_->joined) {
    return;
  }
  ::pthread_join(impl_->handle, nullptr);
  impl_->joined = true;
}

}  // namespace harness
