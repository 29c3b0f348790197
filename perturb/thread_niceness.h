#pragma once

#include <system_error>

namespace perturb {

// Lowers the calling thread's priority to `niceness` (0 normal to 19 lowest, as POSIX counts),
// for this thread alone. Windows has a few thread priorities instead: 0 to 4 stay normal, 5 to 14
// become below normal, 15 to 19 lowest. Returns the system's error.
std::error_code set_current_thread_niceness(int niceness);

}  // namespace perturb
