/*
 * Exercises the command-line parser through the options it returns and the exact text of its
 * errors. Lists of arguments that should be accepted mostly go through parsed(), which fixes the
 * machine at 8 processors and 256 runs at once. The tests of help, of the default number of jobs
 * and of errors call parse_options directly, because they expect another result type or need other
 * machine limits. The tests share no state, so they can run in any order.
 */
#include "soak/commands/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace soak {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Unwraps a parse that should succeed. A usage error is reported with its message, and the caller
// then gets default options instead of an exception from std::get, so its own checks still run.
// ASSERT_TRUE cannot be used here, since it returns without a value and this function must return
// one.
SoakOptions parsed(const std::vector<std::string>& args) {
  auto result = parse_options(args, 8, 256);
  if (const auto* error = std::get_if<UsageError>(&result)) {
    ADD_FAILURE() << error->message;
  }
  // Also catches HelpRequested, which carries no message and so passes the check above unnoticed.
  EXPECT_TRUE(std::holds_alternative<SoakOptions>(result));
  return std::holds_alternative<SoakOptions>(result) ? std::get<SoakOptions>(result)
                                                     : SoakOptions{};
}

TEST(ParseOptions, DefaultsToAHundredRunsOnEveryProcessor) {
  const SoakOptions options = parsed({});
  EXPECT_EQ(options.runs, 100u);
  EXPECT_FALSE(options.until_fail);
  EXPECT_FALSE(options.duration);
  // 8 processors times 16 gives 128, which is below the 256 that parsed() allows, so no cap
  // applies here.
  EXPECT_EQ(options.jobs, 8u * kJobsPerProcessor);
  EXPECT_FALSE(options.timeout);
  EXPECT_EQ(options.settle, kDefaultSettle);
  EXPECT_FALSE(options.exe || options.json_file || options.output_dir || options.hook_range ||
               options.seed || options.max_failure_rate);
}

TEST(ParseOptions, ReadsEveryOption) {
  // Mixes the two ways to give a value, as the next argument and after an equals sign, and both
  // must work within one command line.
  const SoakOptions options = parsed({"--runs",
                                      "200",
                                      "--until-fail",
                                      "--duration=10m",
                                      "--jobs",
                                      "2",
                                      "--exe",
                                      "/opt/race",
                                      "--json",
                                      "out.json",
                                      "--max-failure-rate",
                                      "0.01",
                                      "--hook-delay",
                                      "0..100",
                                      "--seed=42",
                                      "--output-dir",
                                      "fails",
                                      "--timeout",
                                      "90s",
                                      "--settle",
                                      "250ms"});
  EXPECT_EQ(options.runs, 200u);
  EXPECT_TRUE(options.until_fail);
  // The unit is converted while parsing: 10m is stored as 600 seconds.
  EXPECT_EQ(options.duration, seconds(600));
  EXPECT_EQ(options.jobs, 2u);
  EXPECT_EQ(options.exe, "/opt/race");
  EXPECT_EQ(options.json_file, "out.json");
  EXPECT_EQ(options.max_failure_rate, 0.01);
  // Stops the test when the range is missing, since reading through an empty optional is
  // undefined.
  ASSERT_TRUE(options.hook_range);
  EXPECT_EQ(options.hook_range->min_ms, 0);
  EXPECT_EQ(options.hook_range->max_ms, 100);
  EXPECT_EQ(options.seed, 42u);
  EXPECT_EQ(options.output_dir, "fails");
  EXPECT_EQ(options.timeout, seconds(90));
  EXPECT_EQ(options.settle, milliseconds(250));
}

TEST(ParseOptions, ReadsOffsetsAndPerturbations) {
  // The value starts with a dash, yet it must be taken as the value of --hook-offset and not as
  // another option.
  const SoakOptions offsets = parsed({"--hook-offset", "-100..-40", "--perturb", "cpu"});
  ASSERT_TRUE(offsets.hook_range);
  EXPECT_EQ(offsets.hook_range->min_ms, -100);
  EXPECT_EQ(offsets.hook_range->max_ms, -40);
  EXPECT_EQ(offsets.hook_range->timing, HookTiming::Offset);
  EXPECT_EQ(offsets.perturb, perturb::PerturbKind::Cpu);
  EXPECT_EQ(offsets.fs_delay, std::nullopt);
  // --fs-delay comes before the --perturb=fs it depends on, so whether the two go together can be
  // judged only once all arguments are read.
  const SoakOptions fs = parsed({"--fs-delay=0.5", "--hook-offset=-60000..60000", "--perturb=fs"});
  EXPECT_EQ(fs.hook_range->min_ms, -60000);
  EXPECT_EQ(fs.hook_range->max_ms, 60000);
  EXPECT_EQ(fs.perturb, perturb::PerturbKind::Fs);
  // The option is given in milliseconds, with fractions allowed, and stored in microseconds: 0.5
  // becomes 500.
  EXPECT_EQ(fs.fs_delay, std::chrono::microseconds(500));
  EXPECT_EQ(parsed({"--hook-delay", "0..9"}).hook_range->timing, HookTiming::Pause);
}

TEST(ParseOptions, ReadsSettleWindows) {
  struct Case {
    const char* text;
    milliseconds settle;
  };
  // A number without a unit counts as seconds, so 2 and 2s both give 2000 ms. Zero is allowed,
  // unlike for --duration, and 60s and 60000ms both sit exactly on the upper limit.
  const Case cases[] = {
      {"0", milliseconds(0)},           {"0ms", milliseconds(0)},  {"250ms", milliseconds(250)},
      {"2s", milliseconds(2000)},       {"2", milliseconds(2000)}, {"60s", milliseconds(60000)},
      {"60000ms", milliseconds(60000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parsed({"--settle", c.text}).settle, c.settle);
  }
}

TEST(ParseOptions, UntilFailOrADurationAloneSetNoRunCount) {
  // Either option alone replaces the default of 100 runs with no limit; ReadsEveryOption shows
  // that an explicit --runs is kept beside both.
  EXPECT_FALSE(parsed({"--until-fail"}).runs);
  EXPECT_FALSE(parsed({"--duration", "2h"}).runs);
}

TEST(ParseOptions, ReadsValueForms) {
  struct Case {
    std::vector<std::string> args;
    std::optional<seconds> duration;
    std::optional<double> rate;
    int min_ms;
    int max_ms;
  };
  // Each row combines three options to cover several forms at once. A duration without a unit is
  // in seconds, a percentage is divided by 100, a single delay such as 30 means the range 30..30,
  // and leading zeros do not make a number octal or invalid, so 007..7 is 7..7.
  const Case cases[] = {
      {{"--duration", "45", "--max-failure-rate", "5%", "--hook-delay", "30"},
       seconds(45),
       0.05,
       30,
       30},
      {{"--duration", "90s", "--max-failure-rate", "0", "--hook-delay", "0..60000"},
       seconds(90),
       0.0,
       0,
       60000},
      {{"--duration", "2h", "--max-failure-rate", "1", "--hook-delay", "007..7"},
       seconds(7200),
       1.0,
       7,
       7},
      {{"--duration", "1m", "--max-failure-rate", "100%", "--hook-delay", "20..40"},
       seconds(60),
       1.0,
       20,
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const SoakOptions options = parsed(c.args);
    EXPECT_EQ(options.duration, c.duration);
    // Compares the doubles exactly, so 5% must come out as the same double as the literal 0.05,
    // with no rounding difference.
    EXPECT_EQ(options.max_failure_rate, c.rate);
    ASSERT_TRUE(options.hook_range);
    EXPECT_EQ(options.hook_range->min_ms, c.min_ms);
    EXPECT_EQ(options.hook_range->max_ms, c.max_ms);
  }
}

TEST(ParseOptions, HelpWinsOverEverythingElse) {
  // In the last two lists a bad value or an unknown option comes before the help flag, so a parser
  // that stopped at the first error would fail here.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--runs", "x", "-h"}, {"--bogus", "--help"}}) {
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(parse_options(args, 1, 256)));
  }
}

TEST(ParseOptions, StartsTheDefaultJobsWithinWhatTheMachineHolds) {
  struct Case {
    std::size_t processors;
    std::size_t most;
    std::size_t jobs;
  };
  // An unknown processor count counts as one.
  for (const Case& c : {Case{0, 256, kJobsPerProcessor}, Case{2, 256, 2 * kJobsPerProcessor},
                        Case{1000, 700, 700}, Case{4, 0, 1}}) {
    // With 2 processors the start is 2 times 16, or 32. With 1000 it would be 16000, so the limit
    // of 700 applies. A limit of 0 is raised to 1, because a soak needs at least one run at a
    // time.
    const SoakOptions options = std::get<SoakOptions>(parse_options({}, c.processors, c.most));
    EXPECT_EQ(options.jobs, c.jobs) << c.processors << " processors, " << c.most << " at most";
    EXPECT_EQ(options.most_jobs, std::max<std::size_t>(c.most, 1));
  }
  // --jobs pins the number: the soak raises nothing.
  const SoakOptions pinned = std::get<SoakOptions>(parse_options({"--jobs", "700"}, 2, 700));
  // 700 equals the machine's limit and is accepted; one above the limit is an error, as the 257
  // against 256 among the rejected inputs shows.
  EXPECT_EQ(pinned.jobs, 700u);
  EXPECT_FALSE(pinned.most_jobs);
}

TEST(ParseOptions, RejectsBadInputWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Messages are compared whole, so rewording one in the parser means changing it here too.
  // Several rows sit just past a limit: 60001 ms for a delay, 61s for the settle window, and for
  // the seed one more than the largest 64-bit value. The settle value 200 fails because it means
  // 200 seconds, not milliseconds.
  const Case cases[] = {
      {{"run"}, "unexpected argument 'run'"},
      {{"-j4"}, "unknown option '-j4'"},
      {{"--"}, "unexpected argument '--'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"--runs"}, "option '--runs' needs a value"},
      {{"--exe="}, "option '--exe' needs a value"},
      {{"--until-fail=yes"}, "option '--until-fail' takes no value"},
      {{"--jobs", "2", "--jobs=3"}, "option '--jobs' given more than once"},
      {{"--runs", "0"}, "--runs must be a positive whole number, got '0'"},
      {{"--runs", "-5"}, "--runs must be a positive whole number, got '-5'"},
      {{"--runs", "1e3"}, "--runs must be a positive whole number, got '1e3'"},
      {{"--jobs", "257"},
       "--jobs must be at most 256, the runs at once that this machine's limits on processes "
       "and descriptors allow, got '257'"},
      {{"--jobs", "0"}, "--jobs must be a positive whole number, got '0'"},
      {{"--duration", "10d"},
       "--duration must be a positive whole number of seconds, minutes or hours, as in 90s, 10m "
       "or 2h, got '10d'"},
      {{"--duration", "0m"},
       "--duration must be a positive whole number of seconds, minutes or hours, as in 90s, 10m "
       "or 2h, got '0m'"},
      {{"--timeout", "99999999999h"},
       "--timeout must be a positive whole number of seconds, minutes or hours, as in 90s, 10m "
       "or 2h, got '99999999999h'"},
      {{"--hook-delay", "100..0"},
       "--hook-delay must be A..B in whole milliseconds, A <= B <= 60000, as in 0..100, got "
       "'100..0'"},
      {{"--hook-delay", "0..60001"},
       "--hook-delay must be A..B in whole milliseconds, A <= B <= 60000, as in 0..100, got "
       "'0..60001'"},
      {{"--hook-delay", "..5"},
       "--hook-delay must be A..B in whole milliseconds, A <= B <= 60000, as in 0..100, got "
       "'..5'"},
      {{"--max-failure-rate", "1.5"},
       "--max-failure-rate must be a fraction from 0 to 1 or a percentage, as in 0.01 or 1%, got "
       "'1.5'"},
      {{"--max-failure-rate", "-0.1"},
       "--max-failure-rate must be a fraction from 0 to 1 or a percentage, as in 0.01 or 1%, got "
       "'-0.1'"},
      {{"--max-failure-rate", "nan"},
       "--max-failure-rate must be a fraction from 0 to 1 or a percentage, as in 0.01 or 1%, got "
       "'nan'"},
      {{"--settle", "61s"}, "--settle must be from 0 to 60s, as in 0, 250ms or 2s, got '61s'"},
      {{"--settle", "200"}, "--settle must be from 0 to 60s, as in 0, 250ms or 2s, got '200'"},
      {{"--settle", "-1ms"}, "--settle must be from 0 to 60s, as in 0, 250ms or 2s, got '-1ms'"},
      {{"--settle", "1m"}, "--settle must be from 0 to 60s, as in 0, 250ms or 2s, got '1m'"},
      {{"--seed", "18446744073709551616"},
       "--seed must be a whole number from 0 to 18446744073709551615, got "
       "'18446744073709551616'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The 256 passed here is the number quoted in the expected --jobs message, so the two must
    // change together.
    const auto result = parse_options(c.args, 4, 256);
    // Ends the test at the first row that parses, because std::get on the next line would throw.
    ASSERT_TRUE(std::holds_alternative<UsageError>(result));
    EXPECT_EQ(std::get<UsageError>(result).message, c.message);
  }
}

}  // namespace
}  // namespace soak
