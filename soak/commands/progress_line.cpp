/*
 * Prints progress texts, remembering on a terminal how many characters to blank.
 */
#include "soak/commands/progress_line.h"

#include "soak/commands/command_output.h"

namespace soak {

void ProgressLine::show(const std::string& text) {
  if (!terminal_) {
    print(text + "\n");
    return;
  }
  // A 7-character text after a 10-character one gets 3 spaces.
  const std::size_t pad = shown_ > text.size() ? shown_ - text.size() : 0;
  print("\r" + text + std::string(pad, ' '));
  shown_ = text.size();
}

void ProgressLine::clear() {
  if (terminal_ && shown_ > 0) {
    print("\r" + std::string(shown_, ' ') + "\r");
    shown_ = 0;
  }
}

}  // namespace soak
