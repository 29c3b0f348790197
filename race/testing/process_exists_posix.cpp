/*
 * Probes a pid with signal 0; EPERM still counts as existing.
 */
#include <errno.h>
#include <signal.h>

#include "race/testing/test_child.h"

namespace race::testing {

bool process_exists(std::int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace race::testing
