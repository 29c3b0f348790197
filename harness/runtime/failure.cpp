/*
 * Turns a failed check into a text report and a thrown TestFailure. The fail and check helpers
 * build a message and pass it to raise_failure, which writes the report to the thread's test
 * output and then throws. fatal builds the same report but goes around the capture and ends the
 * process. The flag behind the backtrace note is the one piece of state shared between threads.
 */
#include "harness/runtime/failure.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "harness/platform/backtrace.h"
#include "harness/platform/thread_id.h"
#include "harness/runtime/capture.h"
#include "harness/runtime/thread_info.h"

namespace harness {
namespace {

std::atomic<bool> backtrace_note_written{false};

bool backtraces_enabled() {
  const char* value = std::getenv("BACKTRACE");
  // Unset, empty and exactly "0" mean off; any other value, "false" included, turns backtraces on.
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// The report of the calling thread, followed by a backtrace or, once per process, the note.
std::string report_for_current_thread(SourceLocation at, std::string_view message) {
  std::string text = failure_report(current_thread_name(), current_thread_id(), at, message);
  if (backtraces_enabled()) {
    // This branch leaves the flag alone, so the note is neither printed nor used up.
    text += current_backtrace();
  } else if (!backtrace_note_written.exchange(true)) {
    text += "note: run with `BACKTRACE=1` environment variable to display a backtrace\n";
  }
  return text;
}

[[noreturn]] void raise_equality_failure(const std::string& actual, const std::string& expected,
                                         std::string_view message, SourceLocation at) {
  raise_failure("assertion `left == right` failed: " + std::string(message) +
                    "\n  left: " + actual + "\n right: " + expected,
                at);
}

}  // namespace

std::string failure_report(std::string_view thread_name, std::uint64_t thread_id, SourceLocation at,
                           std::string_view message) {
  std::string text = "\nthread '";
  text += thread_name;
  text += "' (" + std::to_string(thread_id) + ") panicked at ";
  text += at.file;
  text += ':' + std::to_string(at.line) + ':' + std::to_string(at.column) + ":\n";
  text += message;
  text += '\n';
  return text;
}

void report_failure(std::string_view message, SourceLocation at) {
  write_test_output(report_for_current_thread(at, message));
}

void raise_failure(std::string message, SourceLocation at) {
  // Reported first, because the throw below moves the string that the report reads through a view.
  report_failure(message, at);
  throw TestFailure(std::move(message), at);
}

void fail_with_error(std::string_view message, std::error_code error, SourceLocation at) {
  raise_failure(std::string(message) + ": " + error.message(), at);
}

void fail_missing(std::string_view message, SourceLocation at) {
  raise_failure(std::string(message), at);
}

void fail_unwrap_error(std::error_code error, SourceLocation at) {
  raise_failure("a step that had to succeed returned an error: " + error.message(), at);
}

void fail_unwrap_missing(SourceLocation at) {
  raise_failure("a value that had to be present was absent", at);
}

void check_eq(std::uint64_t actual, std::uint64_t expected, std::string_view message,
              SourceLocation at) {
  if (actual != expected) {
    raise_equality_failure(std::to_string(actual), std::to_string(expected), message, at);
  }
}

void check_eq_signed(std::int64_t actual, std::int64_t expected, std::string_view message,
                     SourceLocation at) {
  if (actual != expected) {
    raise_equality_failure(std::to_string(actual), std::to_string(expected), message, at);
  }
}

std::uint64_t checked_add(std::uint64_t a, std::uint64_t b, SourceLocation at) {
  // Compares before adding, since an unsigned sum would wrap silently. With b = 1 the limit is max
  // - 1: a = max - 1 passes, a = max fails.
  if (a > std::numeric_limits<std::uint64_t>::max() - b) {
    raise_failure("attempt to add with overflow", at);
  }
  return a + b;
}

void fatal(std::string_view message, SourceLocation at) {
  const std::string text = report_for_current_thread(at, message);
  // Written straight to stderr: text put in the thread's capture could be lost when the process
  // ends.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // std::exit does not unwind the stack, so destructors of the callers' local objects do not run.
  std::exit(101);
}

}  // namespace harness
