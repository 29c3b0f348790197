#include <windows.h>

#include <cstdio>

#include "harness/platform/backtrace.h"

namespace harness {

// Addresses only: symbol names would need the debug help library and the program's symbols.
std::string current_backtrace() {
  void* frames[64];
  const USHORT count = ::CaptureStackBackTrace(0, 64, frames, nullptr);
  std::string text = "stack backtrace:\n";
  for (USHORT i = 0; i < count; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "  %u: %p\n", static_cast<unsigned>(i), frames[i]);
    text += line;
  }
  return text;
}

}  // namespace harness
