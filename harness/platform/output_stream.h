#pragma once

#include <memory>
#include <string_view>
#include <system_error>

namespace harness {

// A byte sink such as standard output. Used by one thread at a time.
class OutputStream {
 public:
  virtual ~OutputStream() = default;

  // Writes all of `bytes`, retrying interrupted and partial writes, or returns the error that
  // stopped it.
  [[nodiscard]] virtual std::error_code write_all(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::error_code flush() = 0;
};

// The process's standard output, written directly (not through std::cout, which the test capture
// redirects) and unbuffered, so flush has nothing to do.
std::unique_ptr<OutputStream> open_stdout_stream();

}  // namespace harness
