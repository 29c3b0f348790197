#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/base/duration.h"
#include "harness/base/result.h"
#include "harness/records/run_records.h"
#include "harness/runtime/test_table.h"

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

// The log-file line of one result, line feed included.
std::string log_result_line(const TestDescription& desc, const TestResult& result,
                            const std::optional<Duration>& exec_time);

}  // namespace harness
