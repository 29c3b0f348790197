/*
 * Returns Windows' id of the calling thread, widened to 64 bits.
 */
#include <windows.h>

#include "harness/thread_info.h"

namespace harness {

std::uint64_t current_thread_id() {
  return ::GetCurrentThreadId();
}

}  // namespace harness
