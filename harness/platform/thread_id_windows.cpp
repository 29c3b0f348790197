/*
 * Widens the 32-bit Windows thread identifier to the shared 64-bit type.
 */
#include <windows.h>

#include "harness/platform/thread_id.h"

namespace harness {

std::uint64_t current_thread_id() {
  return ::GetCurrentThreadId();
}

}  // namespace harness
