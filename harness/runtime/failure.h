#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "harness/base/result.h"

// The caller's column for defaulted location arguments. std::source_location would do, but not
// every compiler we build with (clang 14 on libstdc++) provides it; GCC 12 lacks the builtin.
#if defined(__has_builtin)
#if __has_builtin(__builtin_COLUMN)
#define HARNESS_CALLER_COLUMN __builtin_COLUMN()
#endif
#endif
#ifndef HARNESS_CALLER_COLUMN
#define HARNESS_CALLER_COLUMN 0
#endif

namespace harness {

// Where a failing check stands in its source, as the failure report shows it.
struct SourceLocation {
  std::string_view file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// The unwinding payload of a failed test. Deliberately not a std::exception, so that a
// `catch (const std::exception&)` in test code never swallows it. Raise it only through the
// helpers below; only the driver's worker catches it.
class TestFailure {
 public:
  TestFailure(std::string message, SourceLocation at) : message_(std::move(message)), at_(at) {}
  const std::string& message() const { return message_; }
  SourceLocation location() const { return at_; }

 private:
  std::string message_;
  SourceLocation at_;
};

// The failure report: "\nthread '{thread}' ({id}) panicked at
// {file}:{line}:{column}:\n{message}\n".
std::string failure_report(std::string_view thread_name, std::uint64_t thread_id, SourceLocation at,
                           std::string_view message);

// Writes the failure report of the calling thread (and, once per process, the backtrace note)
// to the thread's test output. For failures that were not raised through the helpers below.
void report_failure(std::string_view message, SourceLocation at);

// Writes the failure report of the calling thread (and, once per process, the backtrace note)
// to the thread's test output, then throws TestFailure.
[[noreturn]] void raise_failure(std::string message, SourceLocation at);

// "<message>: <error description>".
[[noreturn]] void fail_with_error(std::string_view message, std::error_code error,
                                  SourceLocation at);
// The message alone, for a step that found nothing where a value was required.
[[noreturn]] void fail_missing(std::string_view message, SourceLocation at);
// The fixed texts of an unchecked step that held an error or lacked a value.
[[noreturn]] void fail_unwrap_error(std::error_code error, SourceLocation at);
[[noreturn]] void fail_unwrap_missing(SourceLocation at);

// The value of an unchecked step; raises a failure when it holds an error.
template <class T>
T unwrap(Result<T> result, SourceLocation at) {
  if (!result) {
    fail_unwrap_error(result.error(), at);
  }
  return std::move(result).value();
}

// The value of an unchecked step; raises a failure when it is absent.
template <class T>
T unwrap(std::optional<T> value, SourceLocation at) {
  if (!value) {
    fail_unwrap_missing(at);
  }
  return std::move(*value);
}

// "assertion `left == right` failed: <message>\n  left: <actual>\n right: <expected>".
void check_eq(std::uint64_t actual, std::uint64_t expected, std::string_view message,
              SourceLocation at);

// The same check for signed values such as exit codes, so that -1 prints as -1.
void check_eq_signed(std::int64_t actual, std::int64_t expected, std::string_view message,
                     SourceLocation at);

// a + b, or a failure "attempt to add with overflow".
std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, SourceLocation at);

// Ends the process with status 101 after writing the failure report of `message`, located at
// the caller, to standard error. For conditions no test can recover from (an invalid environment
// value, a worker that cannot start).
[[noreturn]] void fatal(std::string_view message,
                        SourceLocation at = {__builtin_FILE(), __builtin_LINE(),
                                             HARNESS_CALLER_COLUMN});

}  // namespace harness
