#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace harness {

// The calling thread's name: the test's name on a test worker, "main" on the thread that
// entered the harness, "<unnamed>" on any other thread.
std::string current_thread_name();

// Names the calling thread for failure reports. A thread that names itself forgets its name
// before it ends: the thread's end does not free it.
void set_current_thread_name(std::string_view name);
void forget_current_thread_name();

}  // namespace harness
