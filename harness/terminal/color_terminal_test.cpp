/*
 * Runs both ColorTerminal implementations, and open_terminal's choice between them, against fakes.
 * A terminal owns its stream and console, so the fakes write into a Log that the test keeps and
 * reads afterwards. Console tests compare attribute words and their order among the writes, while
 * description tests compare exact bytes. The last test compares with what the system's tput
 * prints, and is skipped when tput or its descriptions are absent.
 */
#include "harness/terminal/color_terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/terminal/terminfo_params.h"
#include "harness/testing/fake_environment.h"
#include "harness/testing/terminfo_fixture.h"

namespace harness {
namespace {

namespace fs = std::filesystem;
using fixture::env_of;
using fixture::TempDir;
using fixture::TerminfoFile;

// Records writes, flushes and console attribute words in one log, in call order.
struct Log {
  std::string bytes;
  std::vector<std::string> events;
};

// The Log is held by reference and must outlive the terminal that owns this stream. Given an
// error, a write returns it and logs nothing, while a flush is logged before it fails, so a test
// can see that it was attempted.
class RecordingStream final : public OutputStream {
 public:
  explicit RecordingStream(Log& log, std::error_code fail_with = {})
      : log_(log), fail_with_(fail_with) {}
  std::error_code write_all(std::string_view bytes) override {
    if (fail_with_) {
      return fail_with_;
    }
    log_.bytes += bytes;
    log_.events.push_back("write " + std::string(bytes));
    return {};
  }
  std::error_code flush() override {
    log_.events.push_back("flush");
    return fail_with_;
  }

 private:
  Log& log_;
  std::error_code fail_with_;
};

// text_attributes returns the constructor's value whatever has been set since; nullopt plays a
// console that has no attributes to give. The "read" event lets a test count the queries.
class FakeConsole final : public Console {
 public:
  FakeConsole(Log& log, std::optional<std::uint16_t> attributes)
      : log_(log), attributes_(attributes) {}
  std::optional<std::uint16_t> text_attributes() override {
    log_.events.push_back("read");
    return attributes_;
  }
  void set_text_attributes(std::uint16_t attributes) override {
    char word[16];
    std::snprintf(word, sizeof word, "attr 0x%02X", attributes);
    log_.events.push_back(word);
  }

 private:
  Log& log_;
  std::optional<std::uint16_t> attributes_;
};

std::unique_ptr<ConsoleTerminal> console_terminal(Log& log,
                                                  std::optional<std::uint16_t> attributes) {
  return std::make_unique<ConsoleTerminal>(std::make_unique<RecordingStream>(log),
                                           std::make_unique<FakeConsole>(log, attributes));
}

// Takes sgr0 and setab from the fallback description and puts in a setaf with three ranges: below
// 8 it writes 3 and the number, from 8 to 15 it writes 9 and the number less 8, and above that
// 38;5; and the number. So 2 gives 32, 9 gives 91 and 200 gives 38;5;200.
TerminalDescription colored(std::uint32_t colors) {
  TerminalDescription description = fallback_description();
  description.numbers["colors"] = colors;
  description.strings["setaf"] =
      "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";
  return description;
}

// An empty log gives "", so the comparison fails instead of back() being called on an empty
// vector.
std::string last_event(const Log& log) {
  return log.events.empty() ? "" : log.events.back();
}

TEST(ConsoleTerminal, WithoutAConsoleDefaultsToWhiteOnBlack) {
  Log log;
  auto terminal = console_terminal(log, std::nullopt);
  EXPECT_TRUE(*terminal->set_foreground(2));
  EXPECT_EQ(last_event(log), "attr 0x02");
  EXPECT_TRUE(*terminal->reset_colors());
  EXPECT_EQ(last_event(log), "attr 0x07");
}

TEST(ConsoleTerminal, MapsEachColourToConsoleBits) {
  // Colour numbers keep red in bit 0 and blue in bit 2, the console the other way round, so these
  // bits swap while green and the bright bit stay. Yellow, 3, is red plus green and becomes 4 + 2
  // = 6; bright yellow, 11, becomes 0xE.
  const std::uint16_t expected[16] = {0x0, 0x4, 0x2, 0x6, 0x1, 0x5, 0x3, 0x7,
                                      0x8, 0xC, 0xA, 0xE, 0x9, 0xD, 0xB, 0xF};
  Log log;
  auto terminal = console_terminal(log, 0x00);
  for (std::uint32_t color = 0; color < 16; ++color) {
    SCOPED_TRACE(color);
    EXPECT_TRUE(*terminal->set_foreground(color));
    char word[16];
    std::snprintf(word, sizeof word, "attr 0x%02X", expected[color]);
    EXPECT_EQ(last_event(log), word);
  }
}

TEST(ConsoleTerminal, ReadsDefaultsFromTheConsoleAndRestoresThem) {
  Log log;
  // 0x1E: bright yellow (11) on blue (4).
  auto terminal = console_terminal(log, 0x1E);
  EXPECT_TRUE(*terminal->set_foreground(2));
  EXPECT_EQ(last_event(log), "attr 0x12");
  EXPECT_TRUE(*terminal->set_foreground(9));
  EXPECT_EQ(last_event(log), "attr 0x1C");
  EXPECT_TRUE(*terminal->reset_colors());
  EXPECT_EQ(last_event(log), "attr 0x1E");

  Log other;
  // Bright white on bright red; bits above the two colour nibbles are not colours.
  auto bright = console_terminal(other, 0x8CF);
  EXPECT_TRUE(*bright->set_foreground(0));
  EXPECT_EQ(last_event(other), "attr 0xC0");
  // The word is rebuilt from the two colours, 0xF on 0xC, so the 0x800 bit of the original is not
  // written back.
  EXPECT_TRUE(*bright->reset_colors());
  EXPECT_EQ(last_event(other), "attr 0xCF");
}

TEST(ConsoleTerminal, FlushesBeforeEachAttributeChangeAndReadsTheConsoleOnce) {
  Log log;
  auto terminal = console_terminal(log, 0x07);
  ASSERT_FALSE(terminal->write_all("ok"));
  ASSERT_TRUE(*terminal->set_foreground(1));
  ASSERT_FALSE(terminal->write_all("FAILED"));
  ASSERT_TRUE(*terminal->reset_colors());
  // The flush has to come before the attribute change, since a console colours text as it arrives
  // and buffered text would take the next colour. The single "read" stands first because the
  // defaults are taken on construction.
  EXPECT_EQ(log.events, (std::vector<std::string>{"read", "write ok", "flush", "attr 0x04",
                                                  "write FAILED", "flush", "attr 0x07"}));
  EXPECT_EQ(log.bytes, "okFAILED");
}

TEST(ConsoleTerminal, IgnoresAFailedFlush) {
  Log log;
  ConsoleTerminal terminal(
      std::make_unique<RecordingStream>(log, std::make_error_code(std::errc::broken_pipe)),
      std::make_unique<FakeConsole>(log, 0x07));
  // The flush inside this call fails, yet the change is reported and the attribute for yellow, 6,
  // is still set.
  const auto changed = terminal.set_foreground(3);
  ASSERT_TRUE(changed.has_value());
  EXPECT_TRUE(*changed);
  EXPECT_EQ(last_event(log), "attr 0x06");
}

TEST(DescribedTerminal, ColourCountNeedsSetafAndSetab) {
  Log log;
  EXPECT_EQ(DescribedTerminal(std::make_unique<RecordingStream>(log), colored(256)).color_count(),
            256u);
  TerminalDescription no_setab = colored(256);
  no_setab.strings.erase("setab");
  EXPECT_EQ(DescribedTerminal(std::make_unique<RecordingStream>(log), no_setab).color_count(), 0u);
  TerminalDescription no_colors = colored(8);
  no_colors.numbers.erase("colors");
  EXPECT_EQ(DescribedTerminal(std::make_unique<RecordingStream>(log), no_colors).color_count(), 0u);
}

TEST(DescribedTerminal, WritesColoursWithBrightFallback) {
  struct Case {
    const char* name;
    std::uint32_t colors;
    std::uint32_t color;
    std::optional<std::string> written;  // nullopt: no change
  };
  // The fallback covers 8 to 15 and takes 8 off, so 9 becomes 1 with 8 colours while 16 is
  // refused. The count is an exclusive limit: 256 is refused at 256 colours. With a count of 0,
  // neither 9 nor its normal form 1 is below the limit, so nothing is written.
  const Case cases[] = {
      {"8 colours, green", 8, 2, "\x1b[32m"},
      {"8 colours, bright red falls back", 8, 9, "\x1b[31m"},
      {"8 colours, bright white falls back", 8, 15, "\x1b[37m"},
      {"8 colours, 16 has no fallback", 8, 16, std::nullopt},
      {"16 colours, bright red", 16, 9, "\x1b[91m"},
      {"256 colours, bright red", 256, 9, "\x1b[91m"},
      {"256 colours, 200", 256, 200, "\x1b[38;5;200m"},
      {"256 colours, 256 is too high", 256, 256, std::nullopt},
      {"no colours", 0, 1, std::nullopt},
      {"no colours, bright", 0, 9, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    DescribedTerminal terminal(std::make_unique<RecordingStream>(log), colored(c.colors));
    const auto changed = terminal.set_foreground(c.color);
    ASSERT_TRUE(changed.has_value()) << changed.error().message();
    EXPECT_EQ(*changed, c.written.has_value());
    EXPECT_EQ(log.bytes, c.written.value_or(""));
  }
}

TEST(DescribedTerminal, WithoutSetabWritesNoColourButStillResets) {
  Log log;
  TerminalDescription description = colored(8);
  description.strings.erase("setab");
  DescribedTerminal terminal(std::make_unique<RecordingStream>(log), description);
  EXPECT_FALSE(*terminal.set_foreground(1));
  // The reset does not depend on the colour count, which is 0 here; it writes the sgr0 that came
  // from the fallback description.
  EXPECT_TRUE(*terminal.reset_colors());
  EXPECT_EQ(log.bytes, "\x1b[0m");
}

TEST(DescribedTerminal, ResetUsesTheFirstOfSgr0SgrOp) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> strings;
    std::optional<std::string> written;
  };
  // With zero parameters, sgr skips the part that depends on p1, which leaves "\x1b[0m". A setaf
  // alone is no reset, so nothing is written. Delay marks are dropped when they hold a number,
  // with or without a fraction and flags; a mark with no number or no closing bracket stays as
  // text.
  const Case cases[] = {
      {"sgr0 first", {{"sgr0", "A"}, {"sgr", "B"}, {"op", "C"}}, "A"},
      {"then sgr, expanded with zero parameters",
       {{"sgr", "\x1b[0%?%p1%t;7%;m"}, {"op", "C"}},
       "\x1b[0m"},
      {"then op", {{"op", "\x1b[39;49m"}}, "\x1b[39;49m"},
      {"none", {{"setaf", "x"}}, std::nullopt},
      {"delay marks dropped", {{"sgr0", "\x1b[m\x0f$<2>"}}, "\x1b[m\x0f"},
      {"malformed delay kept", {{"sgr0", "$<x>$<>$<3"}}, "$<x>$<>$<3"},
      {"delay with flags dropped", {{"sgr0", "a$<2.5*/>b$<.5>c"}}, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalDescription description;
    description.strings.insert(c.strings.begin(), c.strings.end());
    Log log;
    DescribedTerminal terminal(std::make_unique<RecordingStream>(log), description);
    const auto changed = terminal.reset_colors();
    ASSERT_TRUE(changed.has_value()) << changed.error().message();
    EXPECT_EQ(*changed, c.written.has_value());
    EXPECT_EQ(log.bytes, c.written.value_or(""));
  }
}

TEST(DescribedTerminal, ReturnsExpansionAndOutputErrors) {
  Log log;
  TerminalDescription broken = colored(8);
  // Q is no known operation, and the "%d" below has nothing on the stack to print, so both strings
  // fail while being expanded, before any byte is written.
  broken.strings["setaf"] = "%p1%Q";
  broken.strings["sgr0"] = "%d";
  DescribedTerminal terminal(std::make_unique<RecordingStream>(log), broken);
  const auto color = terminal.set_foreground(1);
  ASSERT_FALSE(color.has_value());
  EXPECT_EQ(color.error().message(), "unrecognized format option Q");
  // The error also compares equal to the generic condition, so a caller can test it without
  // knowing the expansion category.
  EXPECT_EQ(color.error(), std::errc::invalid_argument);
  const auto reset = terminal.reset_colors();
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().message(), "stack is empty");
  EXPECT_EQ(log.bytes, "");

  const auto broken_pipe = std::make_error_code(std::errc::broken_pipe);
  DescribedTerminal closed(std::make_unique<RecordingStream>(log, broken_pipe), colored(8));
  EXPECT_EQ(closed.set_foreground(1).error(), broken_pipe);
  EXPECT_EQ(closed.reset_colors().error(), broken_pipe);
  EXPECT_EQ(closed.write_all("x"), broken_pipe);
}

TEST(OpenTerminal, ChoosesADescriptionOrTheConsole) {
  TempDir dir;
  TerminfoFile good;
  // Capabilities are set by their position in the compiled format: number 13 is colors, and
  // strings 39, 359 and 360 are sgr0, setaf and setab. The readable markers prove that the output
  // came from this file.
  good.set_number(13, 8);
  good.set_string(39, "<reset>");
  good.set_string(359, "<fg %p1%d>");
  good.set_string(360, "<bg %p1%d>");
  dir.write("g/good", good.bytes());
  dir.write("b/bad", "not a terminfo file");
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    std::string expected;  // what colour 2 and a reset produce
  };
  const std::string terminfo = dir.path().string();
  // The mintty fallback needs a valid TERM whose description is missing or malformed, and MSYSCON
  // equal to "mintty.exe"; "mintty" is not enough. With TERM unset or not UTF-8, the console is
  // chosen even under mintty. The cases without a file set TERMINFO_DIRS, which keeps the lookup
  // out of the home and system directories. From 0x1E, green gives 0x12 and the reset gives 0x1E
  // again.
  const Case cases[] = {
      {"description found", {{"TERM", "good"}, {"TERMINFO", terminfo}}, "<fg 2><reset>"},
      {"found wins over mintty",
       {{"TERM", "good"}, {"TERMINFO", terminfo}, {"MSYSCON", "mintty.exe"}},
       "<fg 2><reset>"},
      {"no file, mintty",
       {{"TERM", "nothing-like-this"}, {"TERMINFO_DIRS", terminfo}, {"MSYSCON", "mintty.exe"}},
       "\x1b[32m\x1b[0m"},
      {"malformed file, mintty",
       {{"TERM", "bad"}, {"TERMINFO", terminfo}, {"MSYSCON", "mintty.exe"}},
       "\x1b[32m\x1b[0m"},
      {"no file, other MSYSCON",
       {{"TERM", "nothing-like-this"}, {"TERMINFO_DIRS", terminfo}, {"MSYSCON", "mintty"}},
       "attr 0x12 attr 0x1E"},
      {"no file",
       {{"TERM", "nothing-like-this"}, {"TERMINFO_DIRS", terminfo}},
       "attr 0x12 attr 0x1E"},
      {"malformed file", {{"TERM", "bad"}, {"TERMINFO", terminfo}}, "attr 0x12 attr 0x1E"},
      {"TERM unset, mintty",
       {{"TERMINFO", terminfo}, {"MSYSCON", "mintty.exe"}},
       "attr 0x12 attr 0x1E"},
      {"TERM not UTF-8",
       {{"TERM", "good\xff"}, {"TERMINFO", terminfo}, {"MSYSCON", "mintty.exe"}},
       "attr 0x12 attr 0x1E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    auto terminal = open_terminal(env_of(c.variables), std::make_unique<RecordingStream>(log),
                                  std::make_unique<FakeConsole>(log, 0x1E));
    ASSERT_TRUE(*terminal->set_foreground(2));
    ASSERT_TRUE(*terminal->reset_colors());
    // The terminal's type decides what to compare: a console terminal shows its colours as
    // attribute events, a described one as bytes.
    if (dynamic_cast<ConsoleTerminal*>(terminal.get()) != nullptr) {
      std::string attributes;
      for (const std::string& event : log.events) {
        if (event.starts_with("attr")) {
          attributes += (attributes.empty() ? "" : " ") + event;
        }
      }
      EXPECT_EQ(attributes, c.expected);
    } else {
      ASSERT_NE(dynamic_cast<DescribedTerminal*>(terminal.get()), nullptr);
      EXPECT_EQ(log.bytes, c.expected);
    }
  }
}

TEST(OpenTerminal, FallbackDescriptionIsCygwin) {
  const TerminalDescription description = fallback_description();
  EXPECT_EQ(description.names, std::vector<std::string>{"cygwin"});
  EXPECT_TRUE(description.booleans.empty());
  EXPECT_EQ(description.numbers.at("colors"), 8u);
  EXPECT_EQ(description.strings,
            (std::map<std::string, std::string, std::less<>>{{"sgr0", "\x1b[0m"},
                                                             {"bold", "\x1b[1m"},
                                                             {"setaf", "\x1b[3%p1%dm"},
                                                             {"setab", "\x1b[4%p1%dm"}}));
}

#ifdef _WIN32
// The C runtime of Windows spells the pipe functions with an underscore.
#define popen _popen
#define pclose _pclose
#endif

// Runs `command` through the shell; its standard output, or nullopt when it fails.
std::optional<std::string> run_command(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return std::nullopt;
  }
  std::string out;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    // Appending by count keeps NUL bytes, which the tput comparison uses as separators.
    out.append(buffer, n);
  }
  if (pclose(pipe) != 0) {
    return std::nullopt;
  }
  return out;
}

// Our bytes for colours and reset must match what the system's tput prints for well-known
// terminals.
TEST(DescribedTerminal, MatchesTputForWellKnownTerminals) {
  if (!run_command("tput -V >/dev/null 2>&1")) {
    GTEST_SKIP() << "tput is not installed";
  }
  // Setting TERMINFO_DIRS limits the lookup to these three directories, so a description in the
  // home directory is not used.
  const Environment system_database =
      env_of({{"TERMINFO_DIRS", "/etc/terminfo:/lib/terminfo:/usr/share/terminfo"}});
  const char* terminals[] = {
      "xterm-256color",        "xterm", "xterm-color", "screen", "screen-256color",
      "tmux-256color",         "linux", "vt100",       "ansi",   "rxvt",
      "rxvt-unicode-256color", "putty", "konsole",     "cygwin"};
  std::size_t compared = 0;
  for (const std::string name : terminals) {
    SCOPED_TRACE(name);
    const auto file = find_description_file(name, system_database);
    // A name that tput does not know is passed over, whatever the lookup said; one that it knows
    // must have been found.
    if (!run_command("tput -T " + name + " longname >/dev/null 2>&1")) {
      continue;
    }
    ASSERT_TRUE(file.has_value()) << "tput knows the terminal, the lookup must find it";
    auto description = read_compiled_description(*file);
    ASSERT_TRUE(description.has_value()) << description.error().message();
    Log log;
    DescribedTerminal terminal(std::make_unique<RecordingStream>(log), *description);

    // Ours, and one shell script asking tput for the same, each piece ended by a NUL.
    std::string ours;
    std::string script;
    for (std::uint32_t color : {0u, 1u, 2u, 3u, 6u, 7u, 9u, 15u, 100u}) {
      log.bytes.clear();
      if (!*terminal.set_foreground(color)) {
        EXPECT_EQ(log.bytes, "") << color;
        continue;
      }
      // tput is asked for the number that was really sent after the bright fallback: 9 becomes 1
      // on an 8-colour terminal and stays 9 on a 256-colour one.
      const std::uint32_t sent =
          color >= 8 && color <= 15 && color >= terminal.color_count() ? color - 8 : color;
      ours += log.bytes + '\0';
      script += "tput -T " + name + " setaf " + std::to_string(sent) + "; printf '\\0'; ";
    }
    log.bytes.clear();
    // Without sgr0 the reset would come from sgr or op, which is not what "tput sgr0" prints, so
    // it is not compared.
    if (*terminal.reset_colors() && description->strings.contains("sgr0")) {
      ours += log.bytes + '\0';
      script += "tput -T " + name + " sgr0; printf '\\0'; ";
    }
    if (script.empty()) {
      continue;
    }
    const auto expected = run_command(script);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(ours, *expected);
    ++compared;
  }
  // Without this, a machine that has none of the descriptions would pass with nothing compared.
  if (compared == 0) {
    GTEST_SKIP() << "none of the terminals is in the system database";
  }
  RecordProperty("terminals_compared", static_cast<int>(compared));
}

}  // namespace
}  // namespace harness
