#pragma once

// Test-only: standard output pointed at a file, for tests of what reaches file descriptor 1.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "harness/testing/read_file.h"

namespace harness::fixture {

// Points file descriptor 1 at a file for the lifetime of the object.
class RedirectedStdout {
 public:
  explicit RedirectedStdout(const std::filesystem::path& file) {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~RedirectedStdout() {
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace harness::fixture
