#pragma once

#include <cstdint>

namespace process::testing {

// A pipe whose write end this process holds as any child could inherit it (inheritable on
// Windows, without close-on-exec on POSIX), like a pipe end of another child being started at
// the same moment. The read end is this process's alone. Closes what it still holds when
// dropped.
class InheritablePipe {
 public:
  // Throws std::system_error when the pipe cannot be made.
  InheritablePipe();
  InheritablePipe(const InheritablePipe&) = delete;
  InheritablePipe& operator=(const InheritablePipe&) = delete;
  ~InheritablePipe();

  void close_write_end();
  // Whether some process still holds the write end: the read end has not reached its end of
  // input. Throws std::system_error when the pipe cannot be looked at.
  bool write_end_held() const;

 private:
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t read_ = kNone;
  std::intptr_t write_ = kNone;
};

}  // namespace process::testing
