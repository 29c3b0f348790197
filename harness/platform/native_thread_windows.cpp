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

// SetThreadDescription exists from Windows 10 1607 on and MinGW-w64's headers do not declare it,
// so it is looked up at run time; where it is missing, threads stay unnamed.
void set_thread_description(const std::wstring& name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    FARPROC found =
        kernel32 != nullptr ? ::GetProcAddress(kernel32, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(found));
  }();
  if (set_description != nullptr) {
    set_description(::GetCurrentThread(), name.c_str());
  }
}

DWORD WINAPI thread_main(LPVOID arg) {
  std::unique_ptr<StartBlock> start(static_cast<StartBlock*>(arg));
  set_thread_description(start->name);
  start->body();
  return 0;
}

}  // namespace

void NativeThread::set_current_name(std::string_view name) {
  set_thread_description(utf8_to_utf16(name));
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
