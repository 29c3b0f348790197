/*
 * Keeps a listener's lock as an exclusive lock on the first byte of the lock file, tied to an open
 * handle that LiveLock owns through Impl. The probe tries the same byte through a second handle,
 * which closes on return, so a free lock is held only for that moment.
 */
#include <windows.h>

#include <system_error>

#include "reference_cli/live_lock.h"

namespace reference_cli {

namespace {

struct LockFileHandle {
  HANDLE file = INVALID_HANDLE_VALUE;
  LockFileHandle() = default;
  // A copy would close the same handle twice.
  LockFileHandle(const LockFileHandle&) = delete;
  LockFileHandle& operator=(const LockFileHandle&) = delete;
  ~LockFileHandle() {
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);  // closing the handle releases the byte-range lock
    }
  }
};

std::system_error last_error(const char* what) {
  return std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// FILE_FLAG_OPEN_REPARSE_POINT opens a link in the lock file's place itself, never its target.
HANDLE open_lock_file(const std::filesystem::path& lock_file, DWORD disposition) {
  // Sharing everything lets a second process open the file while the lock is held, so contention
  // shows up in try_lock and not as a failed open.
  return ::CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Whether the exclusive lock on the first byte was taken; throws on errors other than contention.
bool try_lock(HANDLE file) {
  // LockFileEx takes the start offset from this structure, here 0. The locked byte need not exist,
  // so an empty file works too.
  OVERLAPPED at_start{};
  if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at_start)) {
    return true;
  }
  if (::GetLastError() == ERROR_LOCK_VIOLATION) {
    return false;
  }
  throw last_error("cannot lock the listener lock file");
}

}  // namespace

struct LiveLock::Impl {
  LockFileHandle lock_file;
};

LiveLock::LiveLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LiveLock::LiveLock(LiveLock&&) noexcept = default;
LiveLock& LiveLock::operator=(LiveLock&&) noexcept = default;
LiveLock::~LiveLock() = default;

std::optional<LiveLock> LiveLock::try_acquire(const std::filesystem::path& lock_file) {
  auto impl = std::make_unique<Impl>();
  HANDLE& file = impl->lock_file.file;
  // OPEN_ALWAYS sets a last-error code even when it succeeds on an existing file, so only the
  // handle tells whether the open worked.
  file = open_lock_file(lock_file, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) {
    throw last_error("cannot open the listener lock file");
  }
  if (!try_lock(file)) {
    return std::nullopt;
  }
  return LiveLock(std::move(impl));
}

bool is_lock_held(const std::filesystem::path& lock_file) {
  LockFileHandle probe;
  // OPEN_EXISTING keeps the probe from creating the file.
  probe.file = open_lock_file(lock_file, OPEN_EXISTING);
  if (probe.file == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
      return false;
    }
    throw last_error("cannot open the listener lock file");
  }
  return !try_lock(probe.file);
}

}  // namespace reference_cli
