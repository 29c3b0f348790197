#include "harness/driver/log_file.h"

#include <cerrno>

#include "harness/base/utf8_path.h"

namespace harness {
namespace {

std::error_code last_error() {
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
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
      std::fflush(file_.get()) != 0) {
    return last_error();
  }
  return {};
}

}  // namespace harness
