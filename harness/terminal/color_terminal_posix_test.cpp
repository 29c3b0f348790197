/*
 * Checks open_stdout_terminal with TERM unset: standard output goes to a temporary file, which
 * must end up holding the written text and no control sequences.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "harness/terminal/color_terminal.h"
#include "harness/testing/redirected_stdout_posix.h"
#include "harness/testing/temp_dir.h"

namespace harness {
namespace {

using fixture::read_file;
using fixture::RedirectedStdout;

TEST(OpenStdoutTerminal, WithoutAConsoleOrTermWritesPlainBytes) {
  // The stand-in console has no screen buffer, so colour requests change nothing visible.
  fixture::TempDir dir;
  const auto file = dir.path() / "stdout";
  const char* term = std::getenv("TERM");
  // Copied because unsetenv may invalidate the pointer that getenv returned.
  const std::string saved_term = term != nullptr ? term : "";
  ::unsetenv("TERM");
  {
    RedirectedStdout redirect(file);
    auto terminal = open_stdout_terminal();
    EXPECT_NE(dynamic_cast<ConsoleTerminal*>(terminal.get()), nullptr);
    EXPECT_FALSE(terminal->write_all("ok "));
    EXPECT_TRUE(*terminal->set_foreground(2));
    EXPECT_FALSE(terminal->write_all("green"));
    EXPECT_TRUE(*terminal->reset_colors());
  }
  if (term != nullptr) {
    ::setenv("TERM", saved_term.c_str(), 1);
  }
  // Read after the inner block, whose end has destroyed the terminal and then the redirection.
  EXPECT_EQ(read_file(file), "ok green");
}

}  // namespace
}  // namespace harness
