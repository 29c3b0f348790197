/*
 * Picks one of three priority steps for the niceness and sets it through the calling thread's
 * pseudo handle, which never has to be closed.
 */
#include <windows.h>

#include "perturb/thread_niceness.h"

namespace perturb {

std::error_code set_current_thread_niceness(int niceness) {
  const int priority = niceness < 5    ? THREAD_PRIORITY_NORMAL
                       : niceness < 15 ? THREAD_PRIORITY_BELOW_NORMAL
                                       : THREAD_PRIORITY_LOWEST;
  if (!::SetThreadPriority(::GetCurrentThread(), priority)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return {};
}

}  // namespace perturb
