/*
 * Checks the stdout stream and terminal against the real file descriptor 1, by pointing it at a
 * file or a read-only device. RedirectedStdout swaps the descriptor for one scope, and the tests
 * read the file back only after that scope has closed. The descriptor, std::cout's buffer and TERM
 * belong to the whole process, so each test puts back what it changed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "harness/color_terminal.h"
#include "harness/output_stream.h"
#include "harness/terminfo_fixture.h"

namespace harness {
namespace {

// Points file descriptor 1 at a file for the lifetime of the object.
class RedirectedStdout {
 public:
  explicit RedirectedStdout(const std::filesystem::path& file) {
    // Text already buffered by stdio must go to the old target, not into the file.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~RedirectedStdout() {
    // Text buffered during the redirection belongs to the file, so it is flushed before the
    // descriptor is put back.
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StdoutStream, WritesToFileDescriptorOneNotStdCout) {
  fixture::TempDir dir;
  const auto file = dir.path() / "stdout";
  const std::string large(1 << 20, 'x');
  std::ostringstream elsewhere;
  // Anything written through std::cout would now land in `elsewhere`, which must stay empty.
  std::streambuf* const original = std::cout.rdbuf(elsewhere.rdbuf());
  bool is_console = true;
  {
    RedirectedStdout redirect(file);
    auto out = open_stdout_stream();
    EXPECT_FALSE(out->write_all("head "));
    EXPECT_FALSE(out->write_all(large));
    EXPECT_FALSE(out->flush());
    // Asked inside the scope, while descriptor 1 is still the file.
    is_console = stdout_is_console();
  }
  // Must happen before `elsewhere` is destroyed, or std::cout would keep a dangling buffer.
  std::cout.rdbuf(original);
  EXPECT_EQ(elsewhere.str(), "");
  EXPECT_EQ(read_file(file), "head " + large);
  EXPECT_FALSE(is_console);
}

TEST(StdoutStream, ReportsAWriteError) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  // Writing to a descriptor opened read-only fails with EBADF, which is the error expected below.
  const int read_only = ::open("/dev/null", O_RDONLY);
  ::dup2(read_only, STDOUT_FILENO);
  ::close(read_only);
  // The error is kept and compared only once stdout is restored, so a failure message can still be
  // seen.
  const auto error = open_stdout_stream()->write_all("lost");
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  EXPECT_EQ(error, std::errc::bad_file_descriptor);
}

TEST(OpenStdoutTerminal, WithoutAConsoleOrTermWritesPlainBytes) {
  // The stand-in console has no screen buffer, so colour requests change nothing visible.
  fixture::TempDir dir;
  const auto file = dir.path() / "stdout";
  const char* term = std::getenv("TERM");
  // Copied, because the pointer from getenv may not survive unsetenv.
  const std::string saved_term = term != nullptr ? term : "";
  ::unsetenv("TERM");
  {
    RedirectedStdout redirect(file);
    auto terminal = open_stdout_terminal();
    EXPECT_NE(dynamic_cast<ConsoleTerminal*>(terminal.get()), nullptr);
    EXPECT_FALSE(terminal->write_all("ok "));
    // The request reports success, yet the file receives no escape bytes.
    EXPECT_TRUE(*terminal->set_foreground(2));
    EXPECT_FALSE(terminal->write_all("green"));
    EXPECT_TRUE(*terminal->reset_colors());
  }
  if (term != nullptr) {
    ::setenv("TERM", saved_term.c_str(), 1);
  }
  EXPECT_EQ(read_file(file), "ok green");
}

}  // namespace
}  // namespace harness
