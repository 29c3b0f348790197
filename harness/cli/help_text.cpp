/*
 * Builds the usage message from a table of options and fixed text. help_text prints the usage
 * line, then one help_row for each option that is not hidden, then the long text and the attribute
 * list. help_row lays the names out on the left and takes the description from description_pieces,
 * which wraps it to the right-hand column. command_line_options hands out the same table, so code
 * that reads options through it and the printed help cannot drift apart.
 */
#include "harness/cli/help_text.h"

#include <array>
#include <initializer_list>
#include <vector>

namespace harness {
namespace {

// Descriptions start after this many characters, so a wrapped line ends at column 24 + 54 = 78 at
// the latest, unless a single word is longer than the width.
constexpr std::size_t kDescriptionColumn = 24;
constexpr std::size_t kDescriptionWidth = 54;

// The table order is the order of the printed rows. Fields stand by position: short name, long
// name, value hint, kind, description and, optionally, hidden. The last entry is hidden, so
// help_text skips it, yet command_line_options still returns it. Neighbouring literals join
// without a space, so a sentence that runs on needs its own blank at the seam. A \n in a
// description forces a new line, while runs of blanks shrink to one when the text is wrapped.
constexpr std::array kOptions{
    OptionSpec{"", "include-ignored", "", OptionKind::Flag, "Run ignored and not ignored tests"},
    OptionSpec{"", "ignored", "", OptionKind::Flag, "Run only ignored tests"},
    OptionSpec{"", "force-run-in-process", "", OptionKind::Flag,
               "Force tests to run in this process even in builds where a failure aborts the "
               "process"},
    OptionSpec{"", "exclude-should-panic", "", OptionKind::Flag,
               "Leave out the tests declared with .should_panic()"},
    OptionSpec{"", "test", "", OptionKind::Flag, "Run tests and not benchmarks"},
    OptionSpec{"", "bench", "", OptionKind::Flag, "Run benchmarks instead of tests"},
    OptionSpec{"", "list", "", OptionKind::Flag, "List all tests and benchmarks"},
    OptionSpec{"", "fail-fast", "", OptionKind::Flag,
               "Don't start new tests after the first failure"},
    OptionSpec{"h", "help", "", OptionKind::Flag, "Display this message"},
    OptionSpec{"", "logfile", "PATH", OptionKind::Value,
               "Write logs to the specified file (deprecated)"},
    OptionSpec{"", "no-capture", "", OptionKind::Flag,
               "don't capture stdout/stderr of each task, allow printing directly"},
    OptionSpec{"", "test-threads", "n_threads", OptionKind::Value,
               "Number of threads used for running tests in parallel"},
    OptionSpec{"", "skip", "FILTER", OptionKind::List,
               "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    OptionSpec{"q", "quiet", "", OptionKind::Flag,
               "Display one character per test instead of one line. Alias to --format=terse"},
    OptionSpec{"", "exact", "", OptionKind::Flag, "Exactly match filters rather than by substring"},
    OptionSpec{"", "color", "auto|always|never", OptionKind::Value,
               "Configure coloring of output:\n"
               "  auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
               "  always = always colorize output;\n"
               "  never  = never colorize output;\n"},
    OptionSpec{"", "format", "pretty|terse|json|junit", OptionKind::Value,
               "Configure formatting of output:\n"
               "  pretty = Print verbose output;\n"
               "  terse  = Display one character per test;\n"
               "  json   = Output a json document;\n"
               "  junit  = Output a JUnit document\n"},
    OptionSpec{"", "show-output", "", OptionKind::Flag, "Show captured stdout of successful tests"},
    OptionSpec{"Z", "", "unstable-options", OptionKind::Value,
               "Enable nightly-only flags:\n"
               "  unstable-options = Allow use of experimental features"},
    OptionSpec{"", "report-time", "", OptionKind::Flag,
               "Show execution time of each test.\n"
               "Threshold values for colorized output can be configured via\n"
               "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
               "`TEST_TIME_DOCTEST` environment variables.\n"
               "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
               "Durations must be specified in milliseconds, e.g. `500,2000` means that the warn "
               "time\n"
               "is 0.5 seconds, and the critical time is 2 seconds.\n"
               "Not available for --format=terse"},
    OptionSpec{"", "ensure-time", "", OptionKind::Flag,
               "Treat excess of the test execution time limit as error.\n"
               "Threshold values for this option can be configured via\n"
               "`TEST_TIME_UNIT`, `TEST_TIME_INTEGRATION` and\n"
               "`TEST_TIME_DOCTEST` environment variables.\n"
               "Expected format of environment variable is `VARIABLE=WARN_TIME,CRITICAL_TIME`.\n"
               "`CRITICAL_TIME` here means the limit that should not be exceeded by test.\n"},
    OptionSpec{"", "shuffle", "", OptionKind::Flag, "Run tests in random order"},
    OptionSpec{"", "shuffle-seed", "SEED", OptionKind::Value,
               "Run tests in random order; seed the random number generator with SEED"},
    OptionSpec{"", "nocapture", "", OptionKind::Flag, "Deprecated, use `--no-capture`", true},
};

// help_text ends the last option row with a line feed first, so the two at the start here show as
// two blank lines. The text ends with a blank line, after which the attribute entries follow
// directly.
constexpr std::string_view kLongText =
    "\n"
    "\n"
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n";

// Width of the column that holds the markers. The longest one, `harness::bench(...)` with its
// backquotes, takes 21 bytes.
constexpr std::size_t kMarkerWidth = 22;

// "    `marker`   - first line", the further lines indented under the first.
std::string attribute_entry(std::string_view marker,
                            std::initializer_list<std::string_view> lines) {
  std::string entry = "    ";
  entry += marker;
  // The marker must not exceed kMarkerWidth: the subtraction is unsigned and would wrap to a huge
  // count.
  entry.append(kMarkerWidth - marker.size(), ' ');
  entry += " - ";
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) {
      // Indent, marker column and " - " add up to 4 + 22 + 3 = 29 blanks, which puts further lines
      // under the first one's text.
      entry.append(4 + kMarkerWidth + 3, ' ');
    }
    entry += line;
    entry += '\n';
    first = false;
  }
  return entry;
}

std::string test_attributes() {
  return attribute_entry("`harness::test(...)`", {"Makes a function a test to be run. The function",
                                                  "takes no arguments."}) +
         attribute_entry(
             "`harness::bench(...)`",
             {"Makes a function a benchmark to be run. The",
              "function takes one argument, the harness::Bencher", "that measures it."}) +
         attribute_entry("`.should_panic()`", {"The test passes only if its code fails (a failed",
                                               "check or an explicit failure). With a text, as in",
                                               "`.should_panic(\"foo\")`, the failure message must",
                                               "also contain that text."}) +
         attribute_entry("`.ignore()`",
                         {"The runner skips the test in normal runs. Running",
                          "with --ignored or --include-ignored will run these", "tests."});
}

// The line feed is missing from the set because description_pieces splits at it beforehand.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Packs the words of each line into pieces of at most kDescriptionWidth bytes; a longer word
// stands alone.
std::vector<std::string> description_pieces(std::string_view description) {
  std::vector<std::string> pieces;
  std::size_t line_start = 0;
  // The bound includes size() so that the last line, which has no line feed, is handled and then
  // line_start moves past the end. A description that ends in a line feed gets one more pass over
  // an empty line, which adds nothing.
  while (line_start <= description.size()) {
    std::size_t line_end = description.find('\n', line_start);
    if (line_end == std::string_view::npos) {
      line_end = description.size();
    }
    std::string piece;
    std::size_t pos = line_start;
    while (pos < line_end) {
      while (pos < line_end && is_blank(description[pos])) {
        ++pos;
      }
      std::size_t word_end = pos;
      while (word_end < line_end && !is_blank(description[word_end])) {
        ++word_end;
      }
      // Nothing but blanks was left on the line, so there is no further word.
      if (word_end == pos) {
        break;
      }
      std::string_view word = description.substr(pos, word_end - pos);
      if (piece.empty()) {
        // The first word is taken without a length check, so an overlong one still makes progress
        // and gets a piece to itself.
        piece = word;
      } else if (piece.size() + 1 + word.size() <= kDescriptionWidth) {
        // The 1 counts the joining space. In the text for --color, "auto = colorize if stdout is a
        // tty and tests are run" takes 52 bytes; " on" would make 55, more than 54, so "on" opens
        // the next piece.
        piece += ' ';
        piece += word;
      } else {
        pieces.push_back(std::move(piece));
        piece = word;
      }
      pos = word_end;
    }
    // Pieces do not run across line feeds, so the rest of the line is stored here. An empty line
    // leaves no piece and vanishes from the help.
    if (!piece.empty()) {
      pieces.push_back(std::move(piece));
    }
    line_start = line_end + 1;
  }
  return pieces;
}

}  // namespace

std::span<const OptionSpec> command_line_options() {
  // The span refers to the constant table, which lives as long as the program, so callers may keep
  // it.
  return kOptions;
}

// Gives one option's row without a final line feed; help_text puts those in. With short_column
// set, an option without a short name is indented by four more blanks, the width of "-h, ", so
// that the long names line up.
std::string help_row(const OptionSpec& option, bool short_column) {
  std::string row = "    ";
  if (!option.short_name.empty()) {
    row += '-';
    row += option.short_name;
    // An option with just a short name is followed directly by its hint, as in "-Z
    // unstable-options".
    row += option.long_name.empty() ? " " : ", ";
  } else if (short_column) {
    row += "    ";
  }
  if (!option.long_name.empty()) {
    row += "--";
    row += option.long_name;
    row += ' ';
  }
  if (option.kind != OptionKind::Flag) {
    row += option.hint;
  }
  // The description shares the line if the names leave at least one column free. "-Z
  // unstable-options" with its indent takes 23 characters and gets one blank, whereas
  // "--include-ignored" comes to 26 with indent and trailing blank, so its description starts on
  // the next line.
  if (row.size() < kDescriptionColumn) {
    row.append(kDescriptionColumn - row.size(), ' ');
  } else {
    row += '\n';
    row.append(kDescriptionColumn, ' ');
  }
  const std::string separator = "\n" + std::string(kDescriptionColumn, ' ');
  bool first = true;
  for (const std::string& piece : description_pieces(option.description)) {
    // The first piece follows the padding added above; the later ones need a new line and the
    // indent.
    if (!first) {
      row += separator;
    }
    row += piece;
    first = false;
  }
  return row;
}

std::string help_text(std::string_view program) {
  bool short_column = false;
  for (const OptionSpec& option : kOptions) {
    // Looks at the whole table before the first row is built, since one short name anywhere shifts
    // the rows that have none.
    short_column = short_column || !option.short_name.empty();
  }
  std::string text = "Usage: ";
  text += program;
  text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  bool first = true;
  for (const OptionSpec& option : kOptions) {
    if (option.hidden) {
      continue;
    }
    // Tied to rows printed rather than to the table position, so a skipped hidden entry leaves no
    // empty line. The last row gets its line feed after the loop.
    if (!first) {
      text += '\n';
    }
    text += help_row(option, short_column);
    first = false;
  }
  text += '\n';
  text += kLongText;
  text += test_attributes();
  return text;
}

}  // namespace harness
