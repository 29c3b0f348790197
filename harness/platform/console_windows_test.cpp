/*
 * Checks the console calls against the process's real standard output. The two tests split on
 * stdout_is_terminal, so one of them is skipped and the other does the checking.
 */
#include <gtest/gtest.h>

#include "harness/platform/console.h"

namespace harness {
namespace {

// The real console calls need standard output to be a console window.
TEST(WindowsConsole, SetsAndReadsBackTheTextAttributes) {
  if (!stdout_is_terminal()) {
    GTEST_SKIP() << "standard output is not a console (a pipe or a file, as in CI and under "
                    "Wine), so the console calls cannot be checked";
  }
  const std::unique_ptr<Console> console = open_stdout_console();
  const std::optional<std::uint16_t> before = console->text_attributes();
  ASSERT_TRUE(before);
  console->set_text_attributes(0x1E);
  // EXPECT rather than ASSERT: a mismatch must not leave the test before the old attributes are
  // restored, or the console would stay recoloured.
  EXPECT_EQ(console->text_attributes(), std::optional<std::uint16_t>(0x1E));
  console->set_text_attributes(*before);
  EXPECT_EQ(console->text_attributes(), before);
}

TEST(WindowsConsole, WithoutAConsoleReadsNoAttributesAndIgnoresChanges) {
  if (stdout_is_terminal()) {
    GTEST_SKIP() << "standard output is a console";
  }
  const std::unique_ptr<Console> console = open_stdout_console();
  EXPECT_FALSE(console->text_attributes());
  console->set_text_attributes(0x1E);
  EXPECT_FALSE(console->text_attributes());
}

}  // namespace
}  // namespace harness
