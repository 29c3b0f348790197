#include <windows.h>

#include <string>
#include <system_error>
#include <utility>

#include "harness/platform/native_thread.h"
#include "harness/platform/utf16.h"

namespace harness {

struct NativeThread::Impl {
  HANDLE handle = nullptr;
};

namespace {

struct StartBlock {
  std::wstring name;
  std::function<void()> body;
};

DWORD WINAPI thread_main(LPVOID arg) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
  ::SetThreadDescription(::GetCurrentThread(), start->name.c_str());
  start->body();
  return 0;
}

}  // namespace

void NativeThread::set_current_name(std::string_view name) {
  ::SetThreadDescription(::GetCurrentThread(), utf8_to_utf16(name).c_str());
}

NativeThread::NativeThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NativeThread::NativeThread(NativeThread&&) noexcept = default;
NativeThread& NativeThread::operator=(NativeThread&&) noexcept = default;

NativeThread::~NativeThread() {
  if (impl_ && impl_->handle != nullptr) {
    ::CloseHandle(impl_->handle);
  }
}

Result<NativeThread> NativeThread::start(std::string_view name, std::size_t stack_size,
                                         std::function<void()> body) {
  auto start_block = std::make_unique<StartBlock>(StartBlock{utf8_to_utf16(name), std::move(body)});
  HANDLE handle = ::CreateThread(nullptr, stack_size, &thread_main, start_block.get(),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle == nullptr) {
    const DWORD error = ::GetLastError();
    // Out of memory for another stack is how Windows says the thread limit is reached.
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_MAX_THRDS_REACHED) {
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return std::error_code(static_cast<int>(error), std::system_category());
  }
  start_block.release();
  auto impl = std::make_unique<Impl>();
  impl->handle = handle;
  return NativeThread(std::move(impl));
}

void NativeThread::join() {
  // A moved-from handle has no thread; a joined one has none left.
  if (!impl_ || impl_->handle == nullptr) {
    return;
  }
  ::WaitForSingleObject(impl_->handle, INFINITE);
  ::CloseHandle(impl_->handle);
  impl_->handle = nullptr;
}

}  // namespace harness
