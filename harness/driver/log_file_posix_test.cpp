/*
 * Checks that the log file's descriptor is closed on exec, finding it among the open ones because
 * LogFile does not expose it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "harness/driver/log_file.h"
#include "harness/testing/temp_dir.h"

namespace harness {
namespace {

// The descriptor of this process that refers to `path`.
std::optional<int> descriptor_of(const std::filesystem::path& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) {
    return std::nullopt;
  }
  const long limit = ::sysconf(_SC_OPEN_MAX);
  // sysconf returns -1 when there is no definite limit, and the scan then covers 0 to 1023.
  for (int fd = 0; fd < (limit > 0 ? limit : 1024); ++fd) {
    struct stat seen {};
    // Device and inode together identify the file; fstat fails for numbers not in use.
    if (::fstat(fd, &seen) == 0 && seen.st_dev == target.st_dev && seen.st_ino == target.st_ino) {
      return fd;
    }
  }
  return std::nullopt;
}

TEST(LogFile, IsNotInheritedByChildProcesses) {
  fixture::TempDir dir;
  const std::filesystem::path path = dir.path() / "run.log";
  Result<LogFile> log = LogFile::create(path.string());
  ASSERT_TRUE(log);
  const std::optional<int> fd = descriptor_of(path);
  ASSERT_TRUE(fd);
  EXPECT_NE(::fcntl(*fd, F_GETFD) & FD_CLOEXEC, 0);
}

}  // namespace
}  // namespace harness
