#pragma once

#include <sys/types.h>

#include <cstddef>

namespace harness {

// write(2) to a pipe or file that never raises SIGPIPE in this process: a reader that has gone
// makes it fail with EPIPE instead. Safe from any thread; the process's signal dispositions are
// left alone. For POSIX sources only.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size);

}  // namespace harness
