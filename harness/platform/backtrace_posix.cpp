/*
 * Captures at most 64 frames of the calling thread and formats them as numbered lines under a
 * heading.
 */
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "harness/platform/backtrace.h"

namespace harness {

std::string current_backtrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  // backtrace_symbols allocates one block for all the strings, so a single free releases them;
  // when it returns null, frames print as <unknown>.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string text = "stack backtrace:\n";
  for (int i = 0; i < count; ++i) {
    text += "  " + std::to_string(i) + ": ";
    text += symbols ? symbols.get()[i] : "<unknown>";
    text += '\n';
  }
  return text;
}

}  // namespace harness
