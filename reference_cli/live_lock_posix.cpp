/*
 * Keeps a listener's lock as an exclusive flock on an open descriptor. LiveLock owns the
 * descriptor through Impl, so moving it moves the lock and destroying it gives the lock up. The
 * probe tries the same lock on a descriptor of its own, which closes on return.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "reference_cli/live_lock.h"

namespace reference_cli {

namespace {

struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);  // closing the last descriptor releases the flock
    }
  }
};

std::system_error last_error(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

// Whether the exclusive flock was taken; throws on errors other than contention.
bool try_flock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return true;
  }
  // The lock belongs to another open of the file, which may even be in this same process.
  if (errno == EWOULDBLOCK) {
    return false;
  }
  throw last_error("cannot lock the listener lock file");
}

}  // namespace

struct LiveLock::Impl {
  Descriptor lock_file;
};

LiveLock::LiveLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LiveLock::LiveLock(LiveLock&&) noexcept = default;
LiveLock& LiveLock::operator=(LiveLock&&) noexcept = default;
LiveLock::~LiveLock() = default;

std::optional<LiveLock> LiveLock::try_acquire(const std::filesystem::path& lock_file) {
  auto impl = std::make_unique<Impl>();
  // A reference into impl, so the descriptor has an owner as soon as it opens and is closed on an
  // early return or throw.
  int& fd = impl->lock_file.fd;
  fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw last_error("cannot open the listener lock file");
  }
  if (!try_flock(fd)) {
    return std::nullopt;
  }
  return LiveLock(std::move(impl));
}

bool is_lock_held(const std::filesystem::path& lock_file) {
  Descriptor probe;
  // Without O_CREAT, asking about a listener leaves no lock file behind.
  probe.fd = ::open(lock_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (probe.fd < 0) {
    if (errno == ENOENT) {
      return false;
    }
    throw last_error("cannot open the listener lock file");
  }
  return !try_flock(probe.fd);
}

}  // namespace reference_cli
