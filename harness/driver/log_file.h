#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/base/result.h"

namespace harness {

// The deprecated log file: plain lines, each written through at once. One thread at a time.
class LogFile {
 public:
  // Creates the file, truncating an existing one.
  static Result<LogFile> create(const std::string& path);

  [[nodiscard]] std::error_code write(std::string_view line);

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  explicit LogFile(std::FILE* file) : file_(file) {}
  std::unique_ptr<std::FILE, Closer> file_;
};

}  // namespace harness
