#pragma once

#include <string>

namespace harness {

// A readable stack trace of the calling thread, one frame a line, ending with a line feed.
std::string current_backtrace();

}  // namespace harness
