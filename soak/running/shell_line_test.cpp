/*
 * Compares the line written for one awkward command letter by letter and parses it back, then
 * gives the parser lines it must refuse.
 */
#include "soak/running/shell_line.h"

#include <gtest/gtest.h>

namespace soak {
namespace {

TEST(ShellLine, QuotesWhatTheShellWouldSplitAndReadsItBack) {
  const ShellCommand command{{{"RACE_HOOK_OFFSET_MS", "-24"},
                              {"ASAN_OPTIONS", "detect_leaks=1:verify_asan_link_order=0"},
                              {"LD_PRELOAD", "/opt/it's here/lib.so"},
                              {"EMPTY", ""}},
                             "/build dir/stream_hook_race",
                             {"-Z", "unstable-options", "--format", "json", "$HOME"}};
  const std::string line = shell_line(command);
  // '=' and '$' force quotes, while -24 stands bare. Each doubled backslash is a single one in the
  // line itself.
  EXPECT_EQ(line,
            "RACE_HOOK_OFFSET_MS=-24 ASAN_OPTIONS='detect_leaks=1:verify_asan_link_order=0' "
            "LD_PRELOAD='/opt/it'\\''s here/lib.so' EMPTY='' '/build dir/stream_hook_race' -Z "
            "unstable-options --format json '$HOME'");
  const std::optional<ShellCommand> parsed = parse_shell_line(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->variables, command.variables);
  EXPECT_EQ(parsed->program, command.program);
  EXPECT_EQ(parsed->args, command.args);
}

TEST(ShellLine, RefusesWhatNoShellWouldRun) {
  // In turn: no words, variables without a program, two unclosed quotes, and a backslash with
  // nothing after it.
  for (const char* line : {"", "A=1 B=2", "'unclosed", "exe \"half", "exe trailing\\"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_shell_line(line), std::nullopt);
  }
  // Quoted, a name and an equals sign are the program rather than a variable.
  const auto quoted = parse_shell_line("'A=1' -x");
  ASSERT_TRUE(quoted);
  EXPECT_TRUE(quoted->variables.empty());
  // The quotes are gone from the text, but having come before the '=' they kept the word from
  // counting as an assignment.
  EXPECT_EQ(quoted->program, "A=1");
}

}  // namespace
}  // namespace soak
