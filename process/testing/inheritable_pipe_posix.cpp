#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "process/testing/inheritable_pipe.h"

namespace process::testing {
namespace {

std::system_error errno_error(const char* what) {
  return {errno, std::generic_category(), what};
}

}  // namespace

InheritablePipe::InheritablePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw errno_error("pipe2");
  }
  read_ = fds[0];
  write_ = fds[1];
  if (::fcntl(fds[1], F_SETFD, 0) != 0) {
    const std::system_error error = errno_error("fcntl");
    close_write_end();
    ::close(fds[0]);
    throw error;
  }
}

InheritablePipe::~InheritablePipe() {
  close_write_end();
  ::close(static_cast<int>(read_));
}

void InheritablePipe::close_write_end() {
  if (write_ != kNone) {
    ::close(static_cast<int>(write_));
  }
  write_ = kNone;
}

bool InheritablePipe::write_end_held() const {
  pollfd read_end{static_cast<int>(read_), POLLIN, 0};
  const int ready = ::poll(&read_end, 1, 0);
  if (ready < 0) {
    throw errno_error("poll");
  }
  // Nothing is ever written, so the read end turns ready only with its end of input, once no
  // process holds the write end.
  return ready == 0;
}

}  // namespace process::testing
