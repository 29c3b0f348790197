/*
 * Starts the product executable as a child process and compares standard output, standard error
 * and the exit status with fixed expectations. The tests reach the child through run_product,
 * which fixes its name, environment and time limit and fails the test on a timeout. The option
 * tests cover runs that end before any test starts; the variable tests cover reports from the main
 * thread first, then from the test's own thread. The last test swaps the CLI through the
 * environment and expects a violated invariant.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness/testing/golden.h"
#include "process/testing/test_child.h"

namespace selftest {
namespace {

using harness::fixture::expect_golden;
using ProcessOutput = process::testing::ChildRun;

// The limit holds for each child run, not for a whole test, so a table of cases may take several
// times as long.
constexpr std::chrono::seconds kProductTimeout{30};

// The product started as "stream_hook_race" with exactly the given environment, so that the
// usage line and the variables it sees do not depend on where the test runs.
ProcessOutput run_product(std::vector<std::string> args, const std::vector<std::string>& env) {
  // The arguments arrive by value, so moving them on leaves the caller's table and kTwoThreads
  // unchanged.
  ProcessOutput output = process::testing::run_isolated(STREAM_HOOK_RACE_PATH, "stream_hook_race",
                                                        std::move(args), env, kProductTimeout);
  // A non-fatal check, because gtest's fatal ones need a function that returns void; the caller
  // still gets the output and reports its own mismatches too.
  EXPECT_FALSE(output.timed_out);
  return output;
}

// The expected reports, one file per case.
const std::filesystem::path kGoldenDir = SELFTEST_GOLDEN_DIR;

// Two test threads whatever the machine: with one, the harness names a test before it runs it.
const std::vector<std::string> kTwoThreads = {"--color", "never", "--test-threads", "2"};

TEST(CommandLine, PrintsTheHelpAndEndsWithStatusZero) {
  // Help wins over a quiet flag in the same word and over a format value that would otherwise be
  // refused. An unknown option beside --help is an error all the same, as the next test shows.
  const std::vector<std::string> cases[] = {{"--help"}, {"-hq"}, {"--help", "--format", "bogus"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ProcessOutput output = run_product(args, {});
    expect_golden(kGoldenDir / "help.txt", output.out);
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.exit_code, 0);
  }
}

// These errors are found while the options are read, so nothing may reach standard output and no
// panic report appears, only one line starting with "error: ".
TEST(CommandLine, ReportsErrorsOnStandardErrorWithStatus101) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* err;
  };
  // The seed 18446744073709551616 is 2^64, one more than an unsigned 64-bit number can hold. The
  // last case also names a log file: the bad colour must be refused before the deprecation warning
  // for --logfile is printed, or standard output would not be empty.
  const Case cases[] = {
      {{"--help", "--bogus"}, {}, "error: Unrecognized option: 'bogus'\n"},
      {{"--test-threads"}, {}, "error: Argument to option 'test-threads' missing\n"},
      {{"-q", "--quiet"}, {}, "error: Option 'quiet' given more than once\n"},
      {{"--format", "json"},
       {},
       "error: The \"json\" format is only accepted on the nightly compiler with -Z "
       "unstable-options\n"},
      {{"-Z", "unstable-options"},
       {},
       "error: the option `Z` is only accepted on the nightly compiler\n"},
#ifndef _WIN32
      // A value that is not text counts as unset.
      {{"-Z", "unstable-options"},
       {"TOOLCHAIN_BOOTSTRAP=\xff"},
       "error: the option `Z` is only accepted on the nightly compiler\n"},
#endif
      {{"-Zunstable-options", "--shuffle-seed", "18446744073709551616"},
       {"TOOLCHAIN_BOOTSTRAP="},
       "error: argument for --shuffle-seed must be a number (error: number too large to fit in "
       "target type)\n"},
      {{"--logfile", "unused.log", "--color", "Always"},
       {},
       "error: argument for --color must be auto, always, or never (was Always)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProcessOutput output = run_product(c.args, c.env);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.exit_code, 101);
  }
}

// Here the options themselves parse, but a variable holds a bad value, which ends the run with a
// panic on the main thread instead of a plain error line.
TEST(CommandLine, EndsWithAFailureReportOnInvalidVariables) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* message_regex;
  };
  // The limits 100,50 put the warning time above the critical time. That case also passes a bad
  // colour, which fixes the order: the time variables are reported before the colour is looked at.
  const Case cases[] = {
      {{"-Zunstable-options"},
       {"TOOLCHAIN_BOOTSTRAP=1", "TEST_SHUFFLE_SEED=abc"},
       "TEST_SHUFFLE_SEED is `abc`, should be a number\\."},
      {{"-Zunstable-options", "--report-time", "--color", "bogus"},
       {"TOOLCHAIN_BOOTSTRAP=1", "TEST_TIME_UNIT=100,50"},
       "Test execution warn time should be less or equal to the critical time"},
      {{"-Zunstable-options", "--ensure-time"},
       {"TOOLCHAIN_BOOTSTRAP=1", "TEST_TIME_INTEGRATION=500"},
       "Duration variable TEST_TIME_INTEGRATION expected to have 2 numbers separated by comma, "
       "but got 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProcessOutput output = run_product(c.args, c.env);
    EXPECT_EQ(output.out, "");
    // regex_match must cover the whole text, so output before or after the report fails the test.
    // Only the thread id and the source position are left open, since they change between runs and
    // with edits.
    const std::regex report(
        std::string("\nthread 'main' \\(\\d+\\) panicked at [^\n]+:\\d+:\\d+:\n") +
        c.message_regex +
        "\nnote: run with `BACKTRACE=1` environment variable to display a "
        "backtrace\n");
    EXPECT_TRUE(std::regex_match(output.err, report)) << output.err;
    EXPECT_EQ(output.exit_code, 101);
  }
}

// The value is read inside the test, so the header is already out when the panic comes. Standard
// output stops there, with no result line or summary, and the report goes to standard error.
TEST(CommandLine, EndsWithAFailureReportOnAnInvalidHookDelay) {
  // 60001 is the first whole number above the accepted range of 0 to 60000.
  for (const char* value : {"", "abc", "-5", "60001"}) {
    SCOPED_TRACE(value);
    const ProcessOutput output =
        run_product(kTwoThreads, {std::string("RACE_HOOK_DELAY_MS=") + value});
    // The test reads the variable first, before it makes a sandbox home or starts a CLI.
    EXPECT_EQ(output.out, "\nrunning 1 test\n");
    // The value goes into the expression as it is, which works because none of these holds a
    // character with a special meaning there.
    const std::regex report(
        "\nthread 'stream_and_hook_check_deliver_exactly_once' \\(\\d+\\) panicked at "
        "[^\n]+:\\d+:\\d+:\nRACE_HOOK_DELAY_MS is `" +
        std::string(value) +
        "`, should be a whole number of milliseconds from 0 to 60000\\.\nnote: run with "
        "`BACKTRACE=1` environment variable to display a backtrace\n");
    // A failed match says only false, so the actual text is printed with it.
    EXPECT_TRUE(std::regex_match(output.err, report)) << output.err;
    EXPECT_EQ(output.exit_code, 101);
  }
}

TEST(CommandLine, EndsWithAFailureReportOnAnInvalidHookStart) {
  struct Case {
    std::vector<std::string> env;
    std::string message;  // a regular expression
  };
  // Starts with the backtick that closes the quoted value: a case supplies the name, the opening
  // backtick and the value, and this adds the rest.
  const std::string offset_range =
      "`, should be a whole number of milliseconds from -60000 to 60000\\.";
  // Unlike the delay, the offset may be negative, so both ends are tried one step outside: -60001
  // and 60001. A leading plus sign is refused, and is escaped in the expression because a bare one
  // would mean repetition. The pair 50 and 10 would be accepted one at a time; only setting both
  // is wrong.
  const Case cases[] = {
      {{"RACE_HOOK_OFFSET_MS="}, "RACE_HOOK_OFFSET_MS is `" + offset_range},
      {{"RACE_HOOK_OFFSET_MS=-60001"}, "RACE_HOOK_OFFSET_MS is `-60001" + offset_range},
      {{"RACE_HOOK_OFFSET_MS=60001"}, "RACE_HOOK_OFFSET_MS is `60001" + offset_range},
      {{"RACE_HOOK_OFFSET_MS=+5"}, "RACE_HOOK_OFFSET_MS is `\\+5" + offset_range},
      {{"RACE_HOOK_OFFSET_MS=--5"}, "RACE_HOOK_OFFSET_MS is `--5" + offset_range},
      {{"RACE_HOOK_OFFSET_MS=5ms"}, "RACE_HOOK_OFFSET_MS is `5ms" + offset_range},
      {{"RACE_HOOK_DELAY_MS=50", "RACE_HOOK_OFFSET_MS=10"},
       "RACE_HOOK_DELAY_MS and RACE_HOOK_OFFSET_MS are both set; set at most one\\."},
      // Both set is refused whatever the values.
      {{"RACE_HOOK_DELAY_MS=x", "RACE_HOOK_OFFSET_MS=y"},
       "RACE_HOOK_DELAY_MS and RACE_HOOK_OFFSET_MS are both set; set at most one\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    const ProcessOutput output = run_product(kTwoThreads, c.env);
    // The test reads the variables first, before it makes a sandbox home or starts a CLI.
    EXPECT_EQ(output.out, "\nrunning 1 test\n");
    const std::regex report(
        "\nthread 'stream_and_hook_check_deliver_exactly_once' \\(\\d+\\) panicked at "
        "[^\n]+:\\d+:\\d+:\n" +
        c.message + "\nnote: run with `BACKTRACE=1` environment variable to display a backtrace\n");
    EXPECT_TRUE(std::regex_match(output.err, report)) << output.err;
    EXPECT_EQ(output.exit_code, 101);
  }
}

TEST(CommandLine, EndsWithAFailureReportOnAnInvalidSettleWindow) {
  for (const char* value : {"", "1.5", "-1", "60001", "2000ms"}) {
    SCOPED_TRACE(value);
    const ProcessOutput output = run_product(kTwoThreads, {std::string("RACE_SETTLE_MS=") + value});
    EXPECT_EQ(output.out, "\nrunning 1 test\n");
    const std::regex report(
        "\nthread 'stream_and_hook_check_deliver_exactly_once' \\(\\d+\\) panicked at "
        "[^\n]+:\\d+:\\d+:\nRACE_SETTLE_MS is `" +
        std::string(value) +
        "`, should be a whole number of milliseconds from 0 to 60000\\.\nnote: run with "
        "`BACKTRACE=1` environment variable to display a backtrace\n");
    EXPECT_TRUE(std::regex_match(output.err, report)) << output.err;
    EXPECT_EQ(output.exit_code, 101);
  }
}

TEST(CommandLine, EndsWithAFailureReportOnACliPathThatIsNotAbsolute) {
  // A bare program name is refused just like a relative path; it is not searched for.
  for (const char* value : {"", "vesk", "./bin/vesk"}) {
    SCOPED_TRACE(value);
    const ProcessOutput output = run_product(kTwoThreads, {std::string("RACE_VESK_CLI=") + value});
    EXPECT_EQ(output.out, "\nrunning 1 test\n");
    // The dots in the value are escaped to match only themselves: ./bin/vesk becomes \./bin/vesk
    // in the expression.
    const std::regex report(
        "\nthread 'stream_and_hook_check_deliver_exactly_once' \\(\\d+\\) panicked at "
        "[^\n]+:\\d+:\\d+:\nRACE_VESK_CLI is `" +
        std::regex_replace(value, std::regex("\\."), "\\.") +
        "`, should be an absolute path\\.\nnote: run with `BACKTRACE=1` environment variable to "
        "display a backtrace\n");
    EXPECT_TRUE(std::regex_match(output.err, report)) << output.err;
    EXPECT_EQ(output.exit_code, 101);
  }
}

// The product is built against the reference CLI; the variable alone points this run elsewhere.
TEST(CommandLine, RunsTheCliThatTheEnvironmentNames) {
  const ProcessOutput output =
      run_product({"--color", "never", "-q"},
                  {std::string("RACE_VESK_CLI=") + FAKE_VESK_PATH, "FAKE_VESK_FAULT=twice"});
  // The two counts must add up to one delivery; here the stream alone delivered two. Only this
  // part is searched for, because the report around it is not fixed by this test.
  EXPECT_NE(output.out.find("exactly-once invariant violated: stream_count=2 hook_count=0"),
            std::string::npos)
      << output.out;
  EXPECT_EQ(output.exit_code, 101);
}

}  // namespace
}  // namespace selftest
