/*
 * Does the process, stream and file work of the CLI with direct POSIX calls. Failed system calls
 * come back as error codes, empty optionals or fields of a result, so callers decide what to
 * report. prepare_standard_streams has to run before other files are opened, because a new
 * descriptor could otherwise take the number of a missing standard stream. Directories and files
 * created here get modes 0700 and 0600, which shut out other users.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

#include "reference_cli/platform.h"

namespace reference_cli {
namespace {

// Reads errno, so it must run before another call can overwrite it, such as the close that follows
// a failure.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

}  // namespace

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

StandardStreams prepare_standard_streams() {
  bool closed[3] = {false, false, false};
  for (int fd = 0; fd < 3; ++fd) {
    // Only EBADF means that the descriptor is not open; any other result leaves it alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    closed[fd] = true;
    // The lower descriptors are open by now, so the null device lands on this one.
    const int null_fd = ::open("/dev/null", O_RDWR);
    // The numbers differ only when an earlier open failed and left a lower slot free; the copy
    // then moves to the intended slot.
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  // A missing standard error is plugged as well but not reported to the caller.
  return {.input_closed = closed[0], .output_closed = closed[1]};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return std::nullopt;
  }
  return content;
}

// A variable set to the empty string counts as unset.
std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

// Loops because a write may take only part: if 4 of 10 bytes go out, the next call starts at
// offset 4 with 6 left. On failure, written still tells how much went out. With SIGPIPE ignored, a
// reader that has gone shows up here as EPIPE instead of killing the process.
WriteOutcome write_standard_output(std::string_view bytes) {
  WriteOutcome outcome;
  while (outcome.written < bytes.size()) {
    const ssize_t count =
        ::write(STDOUT_FILENO, bytes.data() + outcome.written, bytes.size() - outcome.written);
    if (count > 0) {
      outcome.written += static_cast<std::size_t>(count);
    } else if (count == 0) {
      // A count of zero sets no errno, so an error is supplied here; retrying could spin forever.
      outcome.error = std::make_error_code(std::errc::io_error);
      break;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Someone else's non-blocking pipe: wait for room as a blocking write would.
      pollfd out{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
      // Waits without a timeout. A broken pipe also ends the wait, and the next write then reports
      // the real error.
      if (::poll(&out, 1, -1) < 0 && errno != EINTR) {
        outcome.error = last_error();
        break;
      }
    } else if (errno != EINTR) {
      outcome.error = last_error();
      break;
    }
  }
  return outcome;
}

// Creates missing parents first by recursion, so each new level gets mode 0700. Directories that
// already exist keep their mode.
std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::error_code ignored;
  if (std::filesystem::is_directory(dir, ignored)) {
    return {};
  }
  const std::filesystem::path parent = dir.parent_path();
  // Ends the recursion: a single relative name has an empty parent, and the root is its own
  // parent.
  if (!parent.empty() && parent != dir) {
    if (const std::error_code error = create_private_directories(parent)) {
      return error;
    }
  }
  if (::mkdir(dir.c_str(), 0700) == 0) {
    return {};
  }
  // Saved at once, since the directory check below may change errno.
  const std::error_code error = last_error();
  // Another process may have made it a moment ago.
  if (error == std::errc::file_exists && std::filesystem::is_directory(dir, ignored)) {
    return {};
  }
  return error;
}

// O_EXCL refuses any existing entry, a symbolic link included. After a failed write the partial
// file stays on disk.
std::error_code write_new_private_file(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return last_error();
  }
  std::error_code error;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      error = count < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  // Closing can reveal a delayed write error; an earlier error takes precedence.
  if (::close(fd) != 0 && !error) {
    error = last_error();
  }
  return error;
}

// Rename swaps the entry atomically, but only within one file system; across two it fails with
// EXDEV.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return last_error();
  }
  return {};
}

std::error_code touch_private_file(const std::filesystem::path& file) {
  // O_NONBLOCK: a pipe put in the file's place fails at once instead of waiting for a reader.
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    return last_error();
  }
  std::error_code error;
  // A null time array sets both access and modification time to now. The open does not truncate,
  // so existing content stays.
  if (::futimens(fd, nullptr) != 0) {
    error = last_error();
  }
  ::close(fd);
  return error;
}

FileContent read_regular_file(const std::filesystem::path& file) {
  FileContent content;
  // O_NONBLOCK: opening a pipe for reading must not wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW fails a symbolic link with ELOOP (EMLINK on some BSDs).
    if (errno == ELOOP || errno == EMLINK) {
      content.not_regular = true;
    } else {
      content.error = last_error();
    }
    return content;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    content.error = last_error();
  } else if (!S_ISREG(info.st_mode)) {
    content.not_regular = true;
  } else {
    try {
      const auto size = static_cast<std::size_t>(info.st_size);
      content.bytes.reserve(size + 1);
      content.bytes.resize(size);
    } catch (const std::bad_alloc&) {
      content.error = std::make_error_code(std::errc::not_enough_memory);
    }
    std::size_t got = 0;
    // Skipped entirely when the allocation above failed.
    while (!content.error && got < content.bytes.size()) {
      const ssize_t count = ::read(fd, content.bytes.data() + got, content.bytes.size() - got);
      if (count < 0 && errno == EINTR) {
        continue;
      }
      if (count < 0) {
        content.error = last_error();
      } else if (count == 0) {
        break;
      }
      got += count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    // A file that shrank meanwhile is cut to what was read: 100 bytes expected and 60 read leaves
    // 60. Bytes added after fstat are not read.
    content.bytes.resize(got);
  }
  ::close(fd);
  return content;
}

}  // namespace reference_cli
