#pragma once

#include <cstddef>
#include <string>

namespace soak {

// The progress line on standard output. On a terminal each new text overwrites the last, and
// other output first clears it; elsewhere each text is a line of its own. Used by one thread.
class ProgressLine {
 public:
  explicit ProgressLine(bool terminal) : terminal_(terminal) {}

  void show(const std::string& text);
  void clear();

 private:
  bool terminal_;
  std::size_t shown_ = 0;
};

}  // namespace soak
