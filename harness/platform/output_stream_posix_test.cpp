/*
 * Checks that the stream writes to file descriptor 1 itself and returns the system's error when a
 * write fails. Both tests change process-wide state, the std::cout buffer or descriptor 1, and put
 * it back before their last expectations.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "harness/platform/console.h"
#include "harness/platform/output_stream.h"
#include "harness/testing/redirected_stdout_posix.h"
#include "harness/testing/temp_dir.h"

namespace harness {
namespace {

using fixture::read_file;
using fixture::RedirectedStdout;

TEST(StdoutStream, WritesToFileDescriptorOneNotStdCout) {
  fixture::TempDir dir;
  const auto file = dir.path() / "stdout";
  const std::string large(1 << 20, 'x');
  std::ostringstream elsewhere;
  std::streambuf* const original = std::cout.rdbuf(elsewhere.rdbuf());
  bool is_console = true;
  {
    RedirectedStdout redirect(file);
    auto out = open_stdout_stream();
    EXPECT_FALSE(out->write_all("head "));
    EXPECT_FALSE(out->write_all(large));
    EXPECT_FALSE(out->flush());
    // Asked while descriptor 1 is still the file, and checked after the block, when it may be a
    // terminal again.
    is_console = stdout_is_terminal();
  }
  std::cout.rdbuf(original);
  EXPECT_EQ(elsewhere.str(), "");
  EXPECT_EQ(read_file(file), "head " + large);
  EXPECT_FALSE(is_console);
}

TEST(StdoutStream, ReportsAWriteError) {
  // Empties the stdio buffer while descriptor 1 is still the real output; flushed later, onto the
  // read-only descriptor, that text would be lost.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int read_only = ::open("/dev/null", O_RDONLY);
  ::dup2(read_only, STDOUT_FILENO);
  ::close(read_only);
  const auto error = open_stdout_stream()->write_all("lost");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

}  // namespace
}  // namespace harness
