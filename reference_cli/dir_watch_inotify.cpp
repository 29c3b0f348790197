/*
 * Blocks in poll on one non-blocking inotify descriptor that covers the watched directories, then
 * empties it without looking at which entry changed.
 */
#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <system_error>

#include "reference_cli/dir_watch.h"

namespace reference_cli {

struct DirWatch::Impl {
  int fd = -1;
};

DirWatch::DirWatch(const std::vector<std::filesystem::path>& dirs)
    : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot start inotify");
  }
  for (const std::filesystem::path& dir : dirs) {
    if (::inotify_add_watch(impl_->fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      // close may overwrite errno, and the destructor does not run when the constructor throws, so
      // the code is saved and the descriptor closed here.
      const int error = errno;
      ::close(impl_->fd);
      throw std::system_error(error, std::generic_category(), "cannot watch " + dir.string());
    }
  }
}

DirWatch::~DirWatch() {
  ::close(impl_->fd);
}

void DirWatch::wait(std::chrono::milliseconds timeout) {
  pollfd watch{.fd = impl_->fd, .events = POLLIN, .revents = 0};
  if (::poll(&watch, 1, static_cast<int>(timeout.count())) <= 0) {
    return;
  }
  // The events only say "look again"; drain them so the next poll blocks.
  alignas(inotify_event) char events[4096];
  // The descriptor is non-blocking, so read fails once the queue is empty, which ends the loop.
  while (::read(impl_->fd, events, sizeof events) > 0) {
  }
}

}  // namespace reference_cli
