#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace reference_cli {

// Wakes the listener when an entry is created in, or renamed into, one of the watched directories.
// Linux uses inotify; other systems poll, which costs up to one poll interval of latency.
class DirWatch {
 public:
  // Starts watching. Throws std::system_error when the watch cannot be set up.
  explicit DirWatch(const std::vector<std::filesystem::path>& dirs);
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;
  ~DirWatch();

  // Returns after a change, or once `timeout` has passed. It may also return without a change,
  // so the caller always rescans what it watches.
  void wait(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace reference_cli
