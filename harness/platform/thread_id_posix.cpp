/*
 * Asks the Linux kernel for the calling thread's ID through a raw system call.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "harness/platform/thread_id.h"

namespace harness {

std::uint64_t current_thread_id() {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

}  // namespace harness
