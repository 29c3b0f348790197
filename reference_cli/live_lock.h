#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace reference_cli {

// An exclusive lock on a file that marks a listener as live. The operating system releases it
// when the holder ends in any way, so a crashed listener never looks live (a pid could be reused).
class LiveLock {
 public:
  // Takes the lock, creating the file (readable by this user alone) if needed, without waiting
  // and without following a symbolic link. Nothing when another process holds it. Throws
  // std::system_error on any other failure, a link in the file's place included.
  static std::optional<LiveLock> try_acquire(const std::filesystem::path& lock_file);

  LiveLock(LiveLock&&) noexcept;
  LiveLock& operator=(LiveLock&&) noexcept;
  ~LiveLock();

 private:
  struct Impl;
  explicit LiveLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Whether some process holds the lock on `lock_file`; a missing file means no. The check takes
// the lock for a moment when it is free. Throws std::system_error when the file cannot be opened.
bool is_lock_held(const std::filesystem::path& lock_file);

}  // namespace reference_cli
