#pragma once

#include <cstdint>
#include <system_error>

namespace soak {

// Asks the child with process id `pid`, started in a group of its own and not yet reaped by the
// caller, to end (SIGTERM, then SIGCONT to its group, so that a stopped run handles it).
// Where a console program cannot be asked (Windows), an error: the caller kills it instead.
std::error_code request_termination(std::int64_t pid);

}  // namespace soak
