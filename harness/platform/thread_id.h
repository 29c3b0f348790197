#pragma once

#include <cstdint>

namespace harness {

// The operating system's number for the calling thread.
std::uint64_t current_thread_id();

}  // namespace harness
