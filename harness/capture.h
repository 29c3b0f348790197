#pragma once

#include <string_view>

namespace harness {

// Writes text to the capture of the calling thread when it has one, else to standard error.
// Any thread may call it.
void write_test_output(std::string_view text);

}  // namespace harness
