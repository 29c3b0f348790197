/*
 * Creates the log file, writes lines through to it and formats a test result as one such line.
 * Failures are returned as error codes made from errno, which is cleared before the C library
 * calls so that an old value is not reported.
 */
#include "harness/driver/log_file.h"

#include <cerrno>

#include "harness/base/utf8_path.h"
#include "harness/report/console_report_common.h"

namespace harness {
namespace {

std::error_code last_error() {
  // A failing stream call need not set errno, and code 0 would read as success, so EIO stands in.
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace

Result<LogFile> LogFile::create(const std::string& path) {
  errno = 0;
  // Not inherited: the tests' own child processes must not hold the log file open.
#ifdef _WIN32
  // The narrow call reads the path in the ANSI code page; ours is UTF-8.
  std::FILE* file = ::_wfopen(path_from_utf8(path).c_str(), L"wbN");
#else
  std::FILE* file = std::fopen(path.c_str(), "wbe");
#endif
  if (file == nullptr) {
    return last_error();
  }
  return LogFile(file);
}

std::error_code LogFile::write(std::string_view line) {
  errno = 0;
  // The write may only fill the buffer, so an error such as a full disk can first appear in the
  // flush.
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
      std::fflush(file_.get()) != 0) {
    return last_error();
  }
  return {};
}

std::string log_result_line(const TestDescription& desc, const TestResult& result,
                            const std::optional<Duration>& exec_time) {
  std::string line;
  switch (result.kind) {
    case ResultKind::Passed:
      line = "ok";
      break;
    case ResultKind::Failed:
      line = "failed";
      break;
    case ResultKind::FailedWithMessage:
      line = "failed: " + result.message;
      break;
    case ResultKind::Ignored:
      line = desc.ignore_message ? "ignored: " + std::string(*desc.ignore_message) : "ignored";
      break;
    case ResultKind::Benchmarked:
      line = bench_summary_text(result.bench);
      break;
    case ResultKind::TimeLimitExceeded:
      line = "failed (time limit exceeded)";
      break;
  }
  line += ' ';
  line += desc.name;
  // For example, a passed test n that took 1500 ms gives "ok n <1.500s>".
  if (exec_time) {
    line += " <" + test_time_text(*exec_time) + ">";
  }
  line += '\n';
  return line;
}

}  // namespace harness
