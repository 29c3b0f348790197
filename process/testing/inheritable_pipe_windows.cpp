/*
 * Makes both pipe ends inheritable, takes that back from the read end, and finds out whether a
 * writer is left by peeking, which neither waits nor consumes anything.
 */
#include <windows.h>

#include <system_error>

#include "process/testing/inheritable_pipe.h"

namespace process::testing {
namespace {

HANDLE handle_of(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::system_error last_error(const char* what) {
  return {static_cast<int>(::GetLastError()), std::system_category(), what};
}

}  // namespace

InheritablePipe::InheritablePipe() {
  // CreatePipe applies these attributes to both ends, so the read end is inheritable too until
  // SetHandleInformation clears its flag.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &inherit, 0)) {
    throw last_error("CreatePipe");
  }
  read_ = reinterpret_cast<std::intptr_t>(read);
  write_ = reinterpret_cast<std::intptr_t>(write);
  if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) {
    // Captured before the handles are closed, since those calls may overwrite the thread's last
    // error.
    const std::system_error error = last_error("SetHandleInformation");
    close_write_end();
    ::CloseHandle(read);
    throw error;
  }
}

InheritablePipe::~InheritablePipe() {
  close_write_end();
  ::CloseHandle(handle_of(read_));
}

void InheritablePipe::close_write_end() {
  if (write_ != kNone) {
    ::CloseHandle(handle_of(write_));
  }
  // Keeps the destructor from closing the handle again after an explicit close.
  write_ = kNone;
}

bool InheritablePipe::write_end_held() const {
  DWORD available = 0;
  if (::PeekNamedPipe(handle_of(read_), nullptr, 0, nullptr, &available, nullptr)) {
    return true;
  }
  // A broken pipe: no process holds the write end any more.
  if (::GetLastError() == ERROR_BROKEN_PIPE) {
    return false;
  }
  throw last_error("PeekNamedPipe");
}

}  // namespace process::testing
