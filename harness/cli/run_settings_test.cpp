/*
 * Checks the path from arguments and environment to settings, help or an error, and the layout of
 * the help text. The larger tests are tables: a row names the case, gives its input and says what
 * must come out, and a loop runs the rows one by one, with a map in place of the real environment.
 * Settings are compared as text through the describe overloads, so a failure shows the field.
 * Cases that end the process run as death tests, since no result comes back from them.
 */
#include "harness/cli/run_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness/cli/help_text.h"

namespace harness {
namespace {

using Env = std::map<std::string, std::string>;

// What one call to parse() leaves behind. `lookups` holds the variable names in the order they
// were asked for, repeats and unset ones included, so tests can check not only what was read but
// when.
struct Parsed {
  std::variant<RunSettings, HelpRequested, CommandLineError> result;
  std::string stdout_text;
  std::vector<std::string> lookups;
};

// Parses `prog` followed by `args`, recording standard output and every variable looked up.
Parsed parse(const std::vector<std::string>& args, const Env& env) {
  std::vector<std::string> full{"prog"};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<std::string> lookups;
  const Environment lookup = [&](std::string_view name) -> std::optional<std::string> {
    // Recorded before the search, so a variable that is not set leaves its trace too.
    lookups.emplace_back(name);
    const auto found = env.find(std::string(name));
    return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  // GoogleTest keeps a single standard-output capture at a time, so it has to be ended before the
  // next call to parse() begins one.
  testing::internal::CaptureStdout();
  auto result = parse_command_line(full, lookup);
  std::string out = testing::internal::GetCapturedStdout();
  return {std::move(result), std::move(out), std::move(lookups)};
}

// Prints both parts as stored, so no difference is lost to rounding: 100 ms reads 0s+100000000ns.
std::string describe(Duration d) {
  return std::to_string(d.secs) + "s+" + std::to_string(d.nanos) + "ns";
}

std::string describe(const TimeThreshold& t) {
  return describe(t.warn) + "/" + describe(t.critical);
}

// The quotes keep an empty text visible: a list holding one empty filter gives [""], while an
// empty list gives [].
std::string describe(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& text : texts) {
    out += "\"" + text + "\"";
  }
  return out + "]";
}

// Every field, one a line, so that a mismatch shows exactly which field differs.
std::string describe(const RunSettings& s) {
  // Settings are compared through this text, so a field left out here could differ without failing
  // the comparison. Enumerations appear as their numbers, counted from 0 in the order of
  // declaration: format 2 is Json.
  std::ostringstream out;
  out << "list " << s.list << "\nfilters " << describe(s.filters) << "\nexact " << s.exact
      << "\nskip " << describe(s.skip) << "\nignored_mode " << static_cast<int>(s.ignored_mode)
      << "\nexclude_should_panic " << s.exclude_should_panic << "\nforce_run_in_process "
      << s.force_run_in_process << "\nrun_benchmarks " << s.run_benchmarks << "\nrun_tests "
      << s.run_tests << "\nlogfile " << s.logfile.value_or("<none>") << "\nno_capture "
      << s.no_capture << "\ntest_threads "
      << (s.test_threads ? std::to_string(*s.test_threads) : "<none>") << "\ncolor "
      << static_cast<int>(s.color) << "\nformat " << static_cast<int>(s.format) << "\nshow_output "
      << s.show_output << "\nshuffle " << s.shuffle << "\nshuffle_seed "
      << (s.shuffle_seed ? std::to_string(*s.shuffle_seed) : "<none>") << "\ntime_limits ";
  if (s.time_limits) {
    out << "fail_on_excess " << s.time_limits->fail_on_excess << " unit "
        << describe(s.time_limits->unit) << " integration " << describe(s.time_limits->integration)
        << " doc " << describe(s.time_limits->doc);
  } else {
    out << "<none>";
  }
  out << "\nfail_fast " << s.fail_fast << "\n";
  return out.str();
}

// Opens the gate only together with -Z unstable-options. The parser asks whether the variable is
// set, not what it holds.
const Env kGate{{"TOOLCHAIN_BOOTSTRAP", ""}};

// Adds the gate variable to a row's own variables. The argument is a copy, so the caller's map is
// untouched, and insert keeps a value that is already there.
Env with_gate(Env env) {
  env.insert(kGate.begin(), kGate.end());
  return env;
}

// States the built-in limits a second time and not through the parser, so a changed default there
// fails the rows that use them.
TimeLimits default_limits(bool fail_on_excess) {
  TimeLimits limits;
  limits.fail_on_excess = fail_on_excess;
  limits.unit = {Duration::from_millis(50), Duration::from_millis(100)};
  limits.integration = {Duration::from_millis(500), Duration::from_millis(1000)};
  limits.doc = {Duration::from_millis(500), Duration::from_millis(1000)};
  return limits;
}

// One row: the command line after the program name, the variables, and the difference from the
// default settings.
struct SettingsCase {
  const char* name;
  std::vector<std::string> args;
  Env env;
  // Applied to the default settings to give the expected ones.
  std::function<void(RunSettings&)> expect;
};

// Each row states only what departs from the defaults, and since all fields are compared, it also
// shows that nothing else changed. Standard output must stay empty too, so a row with --logfile,
// which prints a warning, cannot stand here.
TEST(ParseCommandLine, BuildsSettingsFromArgumentsAndEnvironment) {
  // Some rows hold a malformed variable and still expect success: TEST_SHUFFLE_SEED is abc with
  // the gate closed or with --shuffle-seed given, and TEST_TIME_UNIT is 100,50 without a time
  // flag. They pass only because the parser does not read the variable there.
  const SettingsCase cases[] = {
      {"defaults", {}, {}, [](RunSettings&) {}},
      {"free arguments anywhere, then everything after -- is free",
       {"a", "--exact", "b", "-", "", "--", "--list", "-h"},
       {},
       [](RunSettings& s) {
         s.exact = true;
         // The -- itself is dropped. Behind it --list and -h are plain filters, so neither a
         // listing nor the help text results.
         s.filters = {"a", "b", "-", "", "--list", "-h"};
       }},
      {"a second -- after the first is free",
       {"--", "--"},
       {},
       [](RunSettings& s) { s.filters = {"--"}; }},
      {"one-letter long name is the short option",
       {"--q"},
       {},
       [](RunSettings& s) { s.format = OutputFormat::Terse; }},
      {"value taken from the next argument even when it looks like an option",
       {"--skip", "--list", "--skip=", "--skip", "-"},
       {},
       [](RunSettings& s) {
         // The first --skip takes --list as its value, so list stays false. --skip= gives an empty
         // text and does not reach for the next argument; the last one takes the lone dash.
         s.skip = {"--list", "", "-"};
       }},
      {"value attached after the first =",
       {"--skip=a=b", "--skip", "c"},
       {},
       [](RunSettings& s) {
         // Only the first = separates, and both ways of giving a value add to the same list in
         // order.
         s.skip = {"a=b", "c"};
       }},
      {"-Z value attached to the group",
       {"-Zunstable-options", "--shuffle"},
       kGate,
       [](RunSettings& s) { s.shuffle = true; }},
      {"-Z value as the next argument after a flag in the group",
       {"-qZ", "unstable-options", "--format", "json"},
       kGate,
       [](RunSettings& s) { s.format = OutputFormat::Json; }},
      {"-Z as a one-letter long name",
       {"--Z=unstable-options", "--format=junit"},
       kGate,
       [](RunSettings& s) { s.format = OutputFormat::Junit; }},
      {"gated flags with the gate open",
       {"-Z", "unstable-options", "--force-run-in-process", "--exclude-should-panic",
        "--fail-fast"},
       kGate,
       [](RunSettings& s) {
         s.force_run_in_process = true;
         s.exclude_should_panic = true;
         s.fail_fast = true;
       }},
      {"plain flags",
       {"--list", "--exact", "--show-output", "--include-ignored", "--color", "never"},
       {},
       [](RunSettings& s) {
         s.list = true;
         s.exact = true;
         s.show_output = true;
         s.ignored_mode = IgnoredMode::Include;
         s.color = ColorSetting::Never;
       }},
      {"--ignored",
       {"--ignored", "--color=always"},
       {},
       [](RunSettings& s) {
         s.ignored_mode = IgnoredMode::Only;
         s.color = ColorSetting::Always;
       }},
      {"--color auto", {"--color", "auto"}, {}, [](RunSettings&) {}},
      {"--bench alone runs no tests",
       {"--bench"},
       {},
       [](RunSettings& s) {
         // Both fields change: --bench turns benchmarks on and, without --test, turns off the
         // tests that run by default.
         s.run_benchmarks = true;
         s.run_tests = false;
       }},
      {"--bench --test runs both",
       {"--test", "--bench"},
       {},
       [](RunSettings& s) { s.run_benchmarks = true; }},
      {"--test alone", {"--test"}, {}, [](RunSettings&) {}},
      {"--format wins over --quiet", {"-q", "--format", "pretty"}, {}, [](RunSettings&) {}},
      {"--format terse",
       {"--format", "terse"},
       {},
       [](RunSettings& s) { s.format = OutputFormat::Terse; }},
      {"both capture flags",
       {"--nocapture", "--no-capture"},
       {{"TEST_NOCAPTURE", "0"}},
       [](RunSettings& s) { s.no_capture = true; }},
      {"TEST_NOCAPTURE 0 keeps capture", {}, {{"TEST_NOCAPTURE", "0"}}, [](RunSettings&) {}},
      {"TEST_NOCAPTURE false turns it off",
       {},
       {{"TEST_NOCAPTURE", "false"}},
       [](RunSettings& s) { s.no_capture = true; }},
      {"TEST_NOCAPTURE empty turns it off",
       {},
       {{"TEST_NOCAPTURE", ""}},
       [](RunSettings& s) { s.no_capture = true; }},
      {"test threads with a plus sign",
       {"--test-threads=+4"},
       {},
       [](RunSettings& s) { s.test_threads = 4; }},
      {"test threads at the largest number",
       {"--test-threads", "18446744073709551615"},
       {},
       [](RunSettings& s) { s.test_threads = 18446744073709551615u; }},
      {"shuffle variables ignored while the gate is closed",
       {},
       {{"TEST_SHUFFLE", "1"}, {"TEST_SHUFFLE_SEED", "abc"}},
       [](RunSettings&) {}},
      {"TEST_SHUFFLE with the gate open",
       {"-Zunstable-options"},
       with_gate({{"TEST_SHUFFLE", "yes"}}),
       [](RunSettings& s) { s.shuffle = true; }},
      {"TEST_SHUFFLE 0",
       {"-Zunstable-options"},
       with_gate({{"TEST_SHUFFLE", "0"}}),
       [](RunSettings&) {}},
      {"TEST_SHUFFLE_SEED with the gate open",
       {"-Zunstable-options"},
       with_gate({{"TEST_SHUFFLE_SEED", "+42"}}),
       [](RunSettings& s) { s.shuffle_seed = 42; }},
      {"--shuffle-seed wins, and the variable is not read",
       {"-Zunstable-options", "--shuffle-seed", "18446744073709551615"},
       with_gate({{"TEST_SHUFFLE_SEED", "abc"}}),
       [](RunSettings& s) { s.shuffle_seed = 18446744073709551615u; }},
      {"time variables unread without a time flag",
       {"-Zunstable-options"},
       with_gate({{"TEST_TIME_UNIT", "100,50"}}),
       [](RunSettings&) {}},
      {"--report-time with default limits",
       {"-Zunstable-options", "--report-time"},
       kGate,
       [](RunSettings& s) { s.time_limits = default_limits(false); }},
      {"--ensure-time fails on excess",
       {"-Zunstable-options", "--ensure-time"},
       kGate,
       [](RunSettings& s) { s.time_limits = default_limits(true); }},
      {"time variables: equal, signed and huge values",
       {"-Zunstable-options", "--report-time", "--ensure-time"},
       with_gate({{"TEST_TIME_UNIT", "50,50"},
                  {"TEST_TIME_INTEGRATION", "+50,+100"},
                  {"TEST_TIME_DOCTEST", "18446744073709551615,18446744073709551615"}}),
       [](RunSettings& s) {
         TimeLimits limits = default_limits(true);
         limits.unit = {Duration::from_millis(50), Duration::from_millis(50)};
         limits.integration = {Duration::from_millis(50), Duration::from_millis(100)};
         // The largest 64-bit number of milliseconds, 18446744073709551615, must not overflow on
         // the way to nanoseconds: it splits into 18446744073709551 whole seconds and 615 ms,
         // which are 615,000,000 ns.
         limits.doc = {Duration{18446744073709551u, 615'000'000},
                       Duration{18446744073709551u, 615'000'000}};
         s.time_limits = limits;
       }},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = parse(c.args, c.env);
    // ASSERT ends the whole test at the first row that gives no settings, because std::get below
    // would throw. The failure then shows the parser's own error message.
    ASSERT_TRUE(std::holds_alternative<RunSettings>(parsed.result))
        << (std::holds_alternative<CommandLineError>(parsed.result)
                ? std::get<CommandLineError>(parsed.result).message
                : "help");
    RunSettings expected;
    c.expect(expected);
    EXPECT_EQ(describe(std::get<RunSettings>(parsed.result)), describe(expected));
    EXPECT_EQ(parsed.stdout_text, "");
  }
}

// parse() puts a program name in front, so the case of no arguments at all needs a direct call.
// The parser starts reading at index 1 and must cope with a list that has no index 0 either.
TEST(ParseCommandLine, AcceptsAnEmptyArgumentList) {
  const auto result = parse_command_line({}, [](std::string_view) { return std::nullopt; });
  ASSERT_TRUE(std::holds_alternative<RunSettings>(result));
  EXPECT_EQ(describe(std::get<RunSettings>(result)), describe(RunSettings{}));
}

// Compares the whole sequence of lookups, so a variable read too early, twice or for nothing fails
// the row. This pins down the short-circuits in the parser: --nocapture makes TEST_NOCAPTURE
// needless, --shuffle and --shuffle-seed do the same for theirs, and help or a scan error comes
// before any lookup.
TEST(ParseCommandLine, ReadsEachVariableOnlyWhenItMatters) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lookups;
  };
  // The gate variable is looked up only when -Z is given, so the plain run asks for TEST_NOCAPTURE
  // and nothing else. With the gate open, the names follow the order of the checks: gate, time
  // limits, shuffle, capture.
  const Case cases[] = {
      {"plain run", {}, {"TEST_NOCAPTURE"}},
      {"capture flag given", {"--nocapture"}, {}},
      {"gate open, time flag given",
       {"-Zunstable-options", "--ensure-time", "--no-capture"},
       {"TOOLCHAIN_BOOTSTRAP", "TEST_TIME_UNIT", "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST",
        "TEST_SHUFFLE", "TEST_SHUFFLE_SEED"}},
      {"gate open, shuffle options given",
       {"-Zunstable-options", "--shuffle", "--shuffle-seed=1"},
       {"TOOLCHAIN_BOOTSTRAP", "TEST_NOCAPTURE"}},
      {"help", {"-Zunstable-options", "-h"}, {}},
      {"scan failure", {"--bogus"}, {}},
      {"nothing after a failed check", {"-Z", "bogus", "--shuffle"}, {"TOOLCHAIN_BOOTSTRAP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // kGate is passed to each row, yet the gate opens only in those with a valid -Z. The result
    // itself is not looked at, since some rows end in help or an error.
    EXPECT_EQ(parse(c.args, kGate).lookups, c.lookups);
  }
}

// The warning comes only with a successful result. The whole output is compared, so an added line
// feed would fail.
TEST(ParseCommandLine, WarnsAboutTheLogFileWithoutALineFeed) {
  const Parsed parsed = parse({"--logfile", "run.log"}, {});
  ASSERT_TRUE(std::holds_alternative<RunSettings>(parsed.result));
  EXPECT_EQ(std::get<RunSettings>(parsed.result).logfile, "run.log");
  EXPECT_EQ(parsed.stdout_text, "warning: `--logfile` is deprecated");
}

// Help wins over whatever the checks would refuse: a bogus format, two exclusive options, -Z
// without its variable. Each row must still scan without an error; -hq and -qh show that the place
// in a group makes no difference, and --h that two dashes before the letter give the same option.
TEST(ParseCommandLine, PrintsHelpBeforeAnyCheck) {
  const std::vector<std::string> cases[] = {
      {"-h"},
      {"--help"},
      {"--h"},
      {"-hq"},
      {"-qh"},
      {"--help", "--format", "bogus"},
      {"--ignored", "--include-ignored", "-h"},
      {"-Z", "bogus", "--shuffle", "-h"},
      {"--logfile", "run.log", "--help"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const Parsed parsed = parse(args, {});
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parsed.result));
    // The whole output must equal the help text, so the row with --logfile also proves that its
    // warning is not printed.
    EXPECT_EQ(parsed.stdout_text, help_text("prog"));
  }
}

// A row for a failure, shared by the returned errors and the death tests. `message` is the full
// text, not a part of it.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  Env env;
  const char* message;
};

// Many rows hold more than one mistake, and the message shows which check comes first. Within the
// scan, an unknown option wins over help and over a repeat. After it the order is gate, unstable
// flags, shuffle, ignored tests, threads, colour, format; moving a check in the parser shows up
// here. For example, --shuffle-seed x without the gate is refused as an unstable option before x
// is parsed, and --color red with --test-threads x reports the threads.
TEST(ParseCommandLine, ReportsTheFirstFailureWithItsExactMessage) {
  // Numbers are read from the left and the first fault decides: in 99999999999999999999x the value
  // passes 18446744073709551615 before the x is reached, so it is too large and not an invalid
  // digit. One past the limit, 18446744073709551616, is refused as well.
  const ErrorCase cases[] = {
      // Scan.
      {"value missing at the end",
       {"--test-threads"},
       {},
       "Argument to option 'test-threads' missing"},
      {"-Z missing its value", {"-Z"}, {}, "Argument to option 'Z' missing"},
      {"-Z missing its value in a group", {"-qZ"}, {}, "Argument to option 'Z' missing"},
      {"one-letter long name missing its value", {"--Z"}, {}, "Argument to option 'Z' missing"},
      {"flag with a value", {"--list=1"}, {}, "Option 'list' does not take an argument"},
      {"flag with an empty value", {"--list="}, {}, "Option 'list' does not take an argument"},
      {"short flag as long name with a value",
       {"--h=1"},
       {},
       "Option 'h' does not take an argument"},
      {"unknown long option", {"--colour"}, {}, "Unrecognized option: 'colour'"},
      {"no abbreviations", {"--hel"}, {}, "Unrecognized option: 'hel'"},
      {"letter case counts", {"--HELP"}, {}, "Unrecognized option: 'HELP'"},
      {"unknown name before the =", {"--colour=never"}, {}, "Unrecognized option: 'colour'"},
      {"empty long name", {"--=x"}, {}, "Unrecognized option: ''"},
      {"unknown letter", {"-x"}, {}, "Unrecognized option: 'x'"},
      {"unknown letter after a known one", {"-qx"}, {}, "Unrecognized option: 'x'"},
      {"unknown long name of one letter", {"--x"}, {}, "Unrecognized option: 'x'"},
      {"unknown letter of two bytes", {"-\xc3\xa9"}, {}, "Unrecognized option: '\xc3\xa9'"},
      {"scan failure wins over help", {"--help", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
      {"scan failure wins over a repeat",
       {"-h", "-h", "--bogus"},
       {},
       "Unrecognized option: 'bogus'"},
      {"scan stops at its first failure",
       {"--bogus", "--list=1"},
       {},
       "Unrecognized option: 'bogus'"},
      {"repeated help", {"-h", "-h"}, {}, "Option 'help' given more than once"},
      {"repeated quiet, short and long",
       {"-q", "--quiet"},
       {},
       "Option 'quiet' given more than once"},
      {"repeated quiet in a group", {"-qq"}, {}, "Option 'quiet' given more than once"},
      {"repeated value",
       {"--logfile", "a", "--logfile", "b"},
       {},
       "Option 'logfile' given more than once"},
      {"repeated -Z",
       {"-Zunstable-options", "-Z", "unstable-options"},
       kGate,
       "Option 'Z' given more than once"},
      {"repeated hidden flag",
       {"--nocapture", "--nocapture"},
       {},
       "Option 'nocapture' given more than once"},
      {"repeats reported in table order",
       {"--shuffle", "--shuffle", "--list", "--list"},
       {},
       "Option 'list' given more than once"},
      // Checks, in their order.
      {"-Z without the gate variable",
       {"-Z", "unstable-options"},
       {},
       "the option `Z` is only accepted on the nightly compiler"},
      {"-Z without the gate variable, bad value",
       {"-Z", "bogus"},
       {},
       "the option `Z` is only accepted on the nightly compiler"},
      {"-Z with a bad value", {"-Z", "bogus"}, kGate, "Unrecognized option to `Z`"},
      {"-Z before the format",
       {"--format", "json", "-Z", "unstable-options"},
       {},
       "the option `Z` is only accepted on the nightly compiler"},
      {"force-run-in-process",
       {"--force-run-in-process", "--exclude-should-panic"},
       kGate,
       "The \"force-run-in-process\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {"exclude-should-panic",
       {"--fail-fast", "--exclude-should-panic"},
       {},
       "The \"exclude-should-panic\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {"fail-fast",
       {"--shuffle", "--fail-fast", "--report-time"},
       {},
       "The \"fail-fast\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {"report-time",
       {"--ensure-time", "--report-time"},
       {},
       "The \"report-time\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {"ensure-time",
       {"--shuffle", "--ensure-time"},
       {},
       "The \"ensure-time\" flag is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {"shuffle",
       {"--shuffle-seed", "1", "--shuffle"},
       {},
       "The \"shuffle\" flag is only accepted on the nightly compiler with -Z unstable-options"},
      {"shuffle-seed is an option",
       {"--shuffle-seed", "x", "--ignored", "--include-ignored"},
       {},
       "The \"shuffle-seed\" option is only accepted on the nightly compiler with -Z "
       "unstable-options"},
      {"seed not a number",
       {"-Zunstable-options", "--shuffle-seed", "x"},
       kGate,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {"seed empty",
       {"-Zunstable-options", "--shuffle-seed="},
       kGate,
       "argument for --shuffle-seed must be a number (error: cannot parse integer from empty "
       "string)"},
      {"seed too large",
       {"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
       kGate,
       "argument for --shuffle-seed must be a number (error: number too large to fit in target "
       "type)"},
      {"seed negative",
       {"-Zunstable-options", "--shuffle-seed=-1"},
       kGate,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {"seed before the ignored check",
       {"-Zunstable-options", "--shuffle-seed=-1", "--ignored", "--include-ignored"},
       kGate,
       "argument for --shuffle-seed must be a number (error: invalid digit found in string)"},
      {"ignored modes exclusive",
       {"--ignored", "--include-ignored", "--test-threads", "0"},
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {"zero threads", {"--test-threads=0"}, {}, "argument for --test-threads must not be 0"},
      {"zero threads with a sign and padding",
       {"--test-threads=+00"},
       {},
       "argument for --test-threads must not be 0"},
      {"threads: an option as the value",
       {"--test-threads", "--list"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {"threads negative",
       {"--test-threads=-1"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {"threads: a lone plus",
       {"--test-threads=+"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {"threads: two plus signs",
       {"--test-threads=++1"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {"threads: a blank",
       {"--test-threads", " 1"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {"threads empty",
       {"--test-threads="},
       {},
       "argument for --test-threads must be a number > 0 (error: cannot parse integer from "
       "empty string)"},
      {"threads too large",
       {"--test-threads=18446744073709551616"},
       {},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in "
       "target type)"},
      {"threads: the first fault from the left counts",
       {"--test-threads=99999999999999999999x"},
       {},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in "
       "target type)"},
      {"threads before colour",
       {"--color", "red", "--test-threads", "x"},
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in string)"},
      {"colour in upper case",
       {"--color=Always", "--format", "bogus"},
       {},
       "argument for --color must be auto, always, or never (was Always)"},
      {"colour empty",
       {"--color="},
       {},
       "argument for --color must be auto, always, or never (was )"},
      {"json gated",
       {"--format", "json"},
       {},
       "The \"json\" format is only accepted on the nightly compiler with -Z unstable-options"},
      {"junit gated",
       {"--format=junit"},
       {},
       "The \"junit\" format is only accepted on the nightly compiler with -Z unstable-options"},
      {"format in upper case",
       {"--format", "JSON"},
       kGate,
       "argument for --format must be pretty, terse, json or junit (was JSON)"},
      {"format error, no log-file warning",
       {"--logfile", "run.log", "-q", "--format", "x"},
       {},
       "argument for --format must be pretty, terse, json or junit (was x)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = parse(c.args, c.env);
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(parsed.result));
    EXPECT_EQ(std::get<CommandLineError>(parsed.result).message, c.message);
    // Reporting an error is left to the caller, so nothing may be printed, not even the log-file
    // warning.
    EXPECT_EQ(parsed.stdout_text, "");
  }
}

// A regular expression that matches `text` literally.
std::string literal_regex(std::string_view text) {
  std::string out;
  for (char c : text) {
    // A full stop in a message would otherwise match any character. The set contains the backslash
    // itself, so one in the text is doubled. Backquotes and commas have no special meaning and
    // pass unchanged.
    if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// GoogleTest runs suites whose names end in DeathTest before the others. Each row has the gate
// open and expects fatal to end the process. Rows with two mistakes show the order again:
// TEST_TIME_UNIT before TEST_TIME_INTEGRATION, the time limits before the seed, and the seed
// before --color red.
TEST(ParseCommandLineDeathTest, EndsTheProcessOnInvalidVariables) {
  // This style starts the test program afresh for each death test instead of only forking, so
  // threads of the parent cannot disturb the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A value is quoted as it was split: 500,2000,3 is cut at its first comma and gives 2000,3,
  // while the second part of 500, 2000 keeps its blank, so that message has two blanks before the
  // number.
  const ErrorCase cases[] = {
      {"seed not a number",
       {"-Zunstable-options"},
       with_gate({{"TEST_SHUFFLE_SEED", "4x"}}),
       "TEST_SHUFFLE_SEED is `4x`, should be a number."},
      {"seed empty",
       {"-Zunstable-options", "--shuffle"},
       with_gate({{"TEST_SHUFFLE_SEED", ""}}),
       "TEST_SHUFFLE_SEED is ``, should be a number."},
      {"time without a comma",
       {"-Zunstable-options", "--report-time"},
       with_gate({{"TEST_TIME_UNIT", "500"}}),
       "Duration variable TEST_TIME_UNIT expected to have 2 numbers separated by comma, but got "
       "500"},
      {"time with three numbers",
       {"-Zunstable-options", "--ensure-time"},
       with_gate({{"TEST_TIME_INTEGRATION", "500,2000,3"}}),
       "Duration value in variable TEST_TIME_INTEGRATION is expected to be a number, but got "
       "2000,3"},
      {"time with a blank",
       {"-Zunstable-options", "--report-time"},
       with_gate({{"TEST_TIME_DOCTEST", "500, 2000"}}),
       "Duration value in variable TEST_TIME_DOCTEST is expected to be a number, but got  2000"},
      {"time: first part empty",
       {"-Zunstable-options", "--report-time"},
       with_gate({{"TEST_TIME_UNIT", ",5"}}),
       "Duration value in variable TEST_TIME_UNIT is expected to be a number, but got "},
      {"time: warn above critical",
       {"-Zunstable-options", "--report-time"},
       with_gate({{"TEST_TIME_UNIT", "100,50"}}),
       "Test execution warn time should be less or equal to the critical time"},
      {"time variables in order",
       {"-Zunstable-options", "--report-time"},
       with_gate({{"TEST_TIME_UNIT", "1,x"}, {"TEST_TIME_INTEGRATION", "y"}}),
       "Duration value in variable TEST_TIME_UNIT is expected to be a number, but got x"},
      {"time before seed",
       {"-Zunstable-options", "--report-time"},
       with_gate({{"TEST_TIME_DOCTEST", "2,1"}, {"TEST_SHUFFLE_SEED", "x"}}),
       "Test execution warn time should be less or equal to the critical time"},
      {"fatal before a later check",
       {"-Zunstable-options", "--color", "red"},
       with_gate({{"TEST_SHUFFLE_SEED", "-1"}}),
       "TEST_SHUFFLE_SEED is `-1`, should be a number."},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Env env = c.env;
    const Environment lookup = [&env](std::string_view name) -> std::optional<std::string> {
      const auto found = env.find(std::string(name));
      return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    // The child must exit with code 101, and the message must fill a line of its standard error:
    // the line feeds around it keep a longer text from matching. For the empty first part, the
    // line must end right after the blank that follows the word got.
    EXPECT_EXIT(parse_command_line(args, lookup), testing::ExitedWithCode(101),
                "\n" + literal_regex(c.message) + "\n");
  }
}

// Six different numbers, so that a mix-up of kinds or of warn and critical would show.
TEST(TimeLimits, GivesEachKindItsOwnLimits) {
  TimeLimits limits;
  limits.unit = {Duration::from_millis(1), Duration::from_millis(2)};
  limits.integration = {Duration::from_millis(3), Duration::from_millis(4)};
  limits.doc = {Duration::from_millis(5), Duration::from_millis(6)};
  EXPECT_EQ(describe(limits.for_kind(TestKind::Unit)), describe(limits.unit));
  EXPECT_EQ(describe(limits.for_kind(TestKind::Integration)), describe(limits.integration));
  EXPECT_EQ(describe(limits.for_kind(TestKind::Doc)), describe(limits.doc));
  // The fields set above must not reach Unknown, whose limits are fixed: 60,000 ms and 120,000 ms.
  EXPECT_EQ(describe(limits.for_kind(TestKind::Unknown)), "60s+0ns/120s+0ns");
}

// A name part that fits into 24 columns together with its closing blank shares the line with the
// description: -Z unstable-options ends at 23, and the blank makes 24. With --abcdefghijklmn the
// part is 8 + 2 + 14 = 24 wide, so the blank overshoots and the text moves to the next line,
// indented by 24.
TEST(HelpText, LaysOutRowsAtColumn24AndWrapsAt54) {
  struct Case {
    const char* name;
    OptionSpec option;
    bool short_column;
    const char* row;
  };
  const std::string long_word(60, 'x');
  // Pieces are counted with their blanks: five words of nine and the four blanks between them make
  // 49, another blank and ffff make 54, and g no longer fits. A line feed in a description starts
  // a new piece, while a run of blanks shrinks to one.
  const Case cases[] = {
      {"short and long name",
       {"h", "help", "", OptionKind::Flag, "Display this message"},
       true,
       "    -h, --help          Display this message"},
      {"short name only, row of 23",
       {"Z", "", "unstable-options", OptionKind::Value, "a\n  b"},
       true,
       "    -Z unstable-options a\n"
       "                        b"},
      {"row of exactly 24 moves the text down",
       {"", "abcdefghijklmn", "", OptionKind::Flag, "t"},
       true,
       "        --abcdefghijklmn \n"
       "                        t"},
      {"no short column",
       {"", "list", "", OptionKind::Flag, "List"},
       false,
       "    --list              List"},
      {"hint only for options with an argument",
       {"", "logfile", "PATH", OptionKind::Value, "Write"},
       true,
       "        --logfile PATH  Write"},
      {"blank lines and outer white space give no pieces",
       {"", "x", "", OptionKind::Flag, "\n  one   two \n\n\t three\n\n"},
       true,
       "        --x             one two\n"
       "                        three"},
      {"a piece of exactly 54",
       {"", "x", "", OptionKind::Flag, "aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee ffff g"},
       true,
       "        --x             aaaaaaaaa bbbbbbbbb ccccccccc ddddddddd eeeeeeeee ffff\n"
       "                        g"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(help_row(c.option, c.short_column), c.row);
  }
  // A word longer than 54 stands alone.
  const std::string description = "a " + long_word + " b";
  // The long word is neither cut nor joined with its neighbours, so three lines result. The spec
  // holds only a view of the description, which the named string keeps alive for the call.
  EXPECT_EQ(help_row({"", "x", "", OptionKind::Flag, description}, true),
            "        --x             a\n                        " + long_word +
                "\n                        b");
}

// Looks at chosen excerpts and not at the whole text: the start, some option rows, a passage on
// attributes and the end. Text between them may change without failing this test.
TEST(HelpText, StartsWithTheUsageLineAndShowsTheDocumentedRows) {
  const std::string text = help_text("./some dir/prog");
  // --include-ignored makes the row 8 + 17 = 25 wide, past column 24, so its text moves down;
  // --ignored ends at 17 and is padded.
  EXPECT_TRUE(
      text.starts_with("Usage: ./some dir/prog [OPTIONS] [FILTERS...]\n\nOptions:\n"
                       "        --include-ignored \n"
                       "                        Run ignored and not ignored tests\n"
                       "        --ignored       Run only ignored tests\n"));
  // Each excerpt begins with a line feed, so it matches only from the start of a line. Where one
  // spans several options, their order is checked too; the last one fixes the blank lines between
  // the options and the paragraph on filters.
  const char* rows[] = {
      ("\n    -h, --help          Display this message\n"
       "        --logfile PATH  Write logs to the specified file (deprecated)\n"
       "        --no-capture    don't capture stdout/stderr of each task, allow\n"
       "                        printing directly\n"
       "        --test-threads n_threads\n"
       "                        Number of threads used for running tests in parallel\n"),
      ("\n        --color auto|always|never\n"
       "                        Configure coloring of output:\n"
       "                        auto = colorize if stdout is a tty and tests are run\n"
       "                        on serially (default);\n"
       "                        always = always colorize output;\n"
       "                        never = never colorize output;\n"),
      ("\n    -Z unstable-options Enable nightly-only flags:\n"
       "                        unstable-options = Allow use of experimental features\n"),
      "\n                        generator with SEED\n\n\nThe FILTER string is tested",
  };
  for (const char* row : rows) {
    EXPECT_NE(text.find(row), std::string::npos) << row;
  }
  // --nocapture is accepted but hidden, so it must not appear. The visible --no-capture has a dash
  // inside and does not match this search.
  EXPECT_EQ(text.find("nocapture"), std::string::npos);
  EXPECT_NE(text.find("Logging is not captured by default.\n\nTest Attributes:\n\n"
                      "    `harness::test(...)`   - Makes a function a test to be run. The "
                      "function\n"
                      "                             takes no arguments.\n"
                      "    `harness::bench(...)`  - "),
            std::string::npos);
  // The text has to end with exactly one line feed.
  EXPECT_TRUE(text.ends_with("will run these\n                             tests.\n"));
}

}  // namespace
}  // namespace harness
