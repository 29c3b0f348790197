/*
 * Drives PrettyReport and TerseReport with scripted runs and listings and compares what a
 * RecordingTerminal received with literal text. A script holds the totals of a run and its events;
 * testing::run_script feeds it to the report and returns the verdict. Colour calls appear in the
 * recorded text as <fg n> and <reset>, so their place among the bytes is checked too. Further
 * tests call the shared text helpers directly, check that a result line goes out in one write, and
 * make the terminal fail to see that the report stops there.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/report/console_report_common.h"
#include "harness/report/pretty_report.h"
#include "harness/report/terse_report.h"
#include "harness/testing/report_test_support.h"

namespace harness {
namespace {

using testing::begin;
using testing::Event;
using testing::named;
using testing::ran;
using testing::RecordingTerminal;
using testing::result;
using testing::RunScript;
using testing::slow;

// The expected texts spell this name out in full, so a change here needs the same change in those
// literals.
constexpr std::string_view kRaceName = "stream_and_hook_check_deliver_exactly_once";

// Captured output that both starts and ends with a line feed. The section writer adds its own line
// feed after the output and does not trim, so the expected text has a blank line after the block
// heading and another at the end of the block.
const std::string kFailureReport =
    "\nthread 'stream_and_hook_check_deliver_exactly_once' (4242) panicked at "
    "tests\\stream_hook_race:120:9:\ntoken seen 2 times\n"
    "note: run with `BACKTRACE=1` environment variable to display a backtrace\n";

// Pass std::nullopt as the message for a test that is ignored without a reason; the pretty result
// then reads "ignored" instead of "ignored, {message}".
TestDescription ignored_test(std::string_view name, std::optional<std::string_view> message) {
  TestDescription desc = named(name);
  desc.ignore = true;
  desc.ignore_message = message;
  desc.should_panic = ShouldPanic::Yes;  // an ignored test shows no test mode
  return desc;
}

// Each pair is the time from which a duration is shown as a warning and the time from which it is
// shown as critical. Both bounds are inclusive: against the 500/1000 pair, 500 ms turns yellow and
// 1000 ms turns red. The unit pair is lower, so 75 ms is already yellow for a unit test. The
// limits affect how times are coloured here; whether a test failed is decided by the result in the
// script.
TimeLimits integration_limits() {
  TimeLimits limits;
  limits.fail_on_excess = true;
  limits.unit = {Duration::from_millis(50), Duration::from_millis(100)};
  limits.integration = {Duration::from_millis(500), Duration::from_millis(1000)};
  limits.doc = {Duration::from_millis(500), Duration::from_millis(1000)};
  return limits;
}

std::vector<Event> concat(std::initializer_list<std::vector<Event>> parts) {
  std::vector<Event> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The tests all share the name "p". That does no harm in the terse cases that use this, since a
// passing test prints a dot and no name.
std::vector<Event> passes(std::size_t count) {
  std::vector<Event> events;
  for (std::size_t i = 0; i < count; ++i) {
    const std::vector<Event> pair = ran(named("p"), TestResult::passed());
    events.insert(events.end(), pair.begin(), pair.end());
  }
  return events;
}

// The time is fixed, so this fits only scripts whose suite time is 1500 ms; cases with another
// time write out their whole summary. For a coloured run the verdict argument must carry the
// colour marks itself, as in "<fg 2>ok<reset>".
std::string summary(std::string_view verdict, std::string_view counts) {
  return "\ntest result: " + std::string(verdict) + ". " + std::string(counts) +
         "; finished in 1.50s\n\n";
}

// One scripted run and its outcome. The script lists, in order, the test count, the shuffle seed,
// the number filtered out, whether to show output, the suite time and the events. time_limits
// matters to the pretty cases alone, because TerseReport is built without limits.
struct RunCase {
  const char* name;
  bool use_color;
  bool multithreaded;
  std::optional<TimeLimits> time_limits;
  RunScript script;
  std::string expected;
  bool expected_ok;
};

// Needs a terminal that has recorded nothing yet, since its whole text is compared. A failed
// ASSERT_TRUE leaves this helper but not the calling loop, so the remaining cases still run. The
// last two checks make sure that no written bytes are left waiting for a flush once the run is
// over.
void expect_run(ReportFormatter& report, RecordingTerminal& terminal, const RunCase& c) {
  const Result<bool> outcome = testing::run_script(report, c.script);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
  EXPECT_EQ(*outcome, c.expected_ok);
  EXPECT_EQ(terminal.text, c.expected);
  EXPECT_EQ(terminal.writes_without_flush, 0u);
  EXPECT_FALSE(terminal.pending_flush);
}

TEST(PrettyReport, WritesScriptedRunsByteForByte) {
  const TestDescription race = named(kRaceName);
  // Used twice: as a time limit failure at 1000 ms, where the time is red, and as a pass at 1500
  // ms without colour, where the time is printed plainly although it is past the limit.
  const TestDescription slow_one = named("slow_one");
  // Prints as "1000 ns/iter (+/- 20)": the median 1000.4 rounds down, the spread is 1010 - 990,
  // and a throughput of 0 leaves out the MB/s part.
  BenchSummary bench{5000, 990, 1010, 1000.4, 0};
  // Cases where the expected text is least obvious: a time limit failure gets its own section with
  // its own title, apart from the plain failures. A test of unknown kind at 61 seconds is yellow,
  // not red. A run without a time for a test prints no time for it, even with limits set. In the
  // invalid UTF-8 case \xff and \xfe become one replacement character each, while the cut-off
  // sequence \xe2\x82 becomes a single one. The failure note follows "boom" directly because that
  // output has no line feed at its end.
  const RunCase cases[] = {
      {"passing run, one at a time, coloured",
       true,
       false,
       std::nullopt,
       {1, std::nullopt, 0, false, Duration::from_millis(1500), ran(race, TestResult::passed())},
       "\nrunning 1 test\ntest stream_and_hook_check_deliver_exactly_once ... <fg 2>ok<reset>\n" +
           std::string("\ntest result: <fg 2>ok<reset>. 1 passed; 0 failed; 0 ignored; 0 "
                       "measured; 0 filtered out; finished in 1.50s\n\n"),
       true},
      {"failing run, several at a time",
       false,
       true,
       std::nullopt,
       {1, std::nullopt, 0, false, Duration::from_millis(3210),
        ran(race, TestResult::failed(), std::nullopt, kFailureReport)},
       "\nrunning 1 test\ntest stream_and_hook_check_deliver_exactly_once ... FAILED\n"
       "\nfailures:\n\n---- stream_and_hook_check_deliver_exactly_once stdout ----\n" +
           kFailureReport +
           "\n\nfailures:\n    stream_and_hook_check_deliver_exactly_once\n"
           "\ntest result: FAILED. 0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out; "
           "finished in 3.21s\n\n",
       false},
      {"failures sorted by name, note after unterminated output, coloured",
       true,
       true,
       std::nullopt,
       {3, std::nullopt, 2, false, Duration::from_millis(1500),
        concat({ran(named("b_test"), TestResult::failed_with_message("why"), std::nullopt, "boom"),
                ran(named("a_test"), TestResult::failed()),
                ran(named("c_test"), TestResult::passed(), std::nullopt, "quiet pass")})},
       "\nrunning 3 tests\ntest b_test ... <fg 1>FAILED<reset>\ntest a_test ... "
       "<fg 1>FAILED<reset>\ntest c_test ... <fg 2>ok<reset>\n"
       "\nfailures:\n\n---- b_test stdout ----\nboomnote: why\n"
       "\nfailures:\n    a_test\n    b_test\n"
       "\ntest result: <fg 1>FAILED<reset>. 1 passed; 2 failed; 0 ignored; 0 measured; "
       "2 filtered out; finished in 1.50s\n\n",
       false},
      {"ignored with and without message, coloured",
       true,
       false,
       std::nullopt,
       {2, std::nullopt, 0, false, Duration::from_millis(1500),
        concat({ran(ignored_test("with_reason", "needs network"), TestResult::ignored()),
                ran(ignored_test("without_reason", std::nullopt), TestResult::ignored())})},
       "\nrunning 2 tests\ntest with_reason ... <fg 3>ignored, needs network<reset>\n"
       "test without_reason ... <fg 3>ignored<reset>\n" +
           summary("<fg 2>ok<reset>", "0 passed; 0 failed; 2 ignored; 0 measured; 0 filtered out"),
       true},
      {"times coloured by the limits of each kind",
       true,
       true,
       integration_limits(),
       {5, std::nullopt, 0, false, Duration::from_millis(1500),
        concat({ran(named("fast"), TestResult::passed(), Duration::from_millis(250)),
                ran(named("warned"), TestResult::passed(), Duration::from_millis(500)),
                ran(named("unit_slow", TestKind::Unit), TestResult::passed(),
                    Duration::from_millis(75)),
                ran(named("unknown", TestKind::Unknown), TestResult::passed(),
                    Duration::from_millis(61000)),
                ran(slow_one, TestResult::time_limit_exceeded(), Duration::from_millis(1000),
                    "late\n")})},
       "\nrunning 5 tests\ntest fast ... <fg 2>ok<reset> <0.250s>\n"
       "test warned ... <fg 2>ok<reset><fg 3> <0.500s><reset>\n"
       "test unit_slow ... <fg 2>ok<reset><fg 3> <0.075s><reset>\n"
       "test unknown ... <fg 2>ok<reset><fg 3> <61.000s><reset>\n"
       "test slow_one ... <fg 1>FAILED (time limit exceeded)<reset><fg 1> <1.000s><reset>\n"
       "\nfailures (time limit exceeded):\n\n---- slow_one stdout ----\nlate\n\n"
       "\nfailures (time limit exceeded):\n    slow_one\n" +
           summary("<fg 1>FAILED<reset>",
                   "4 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"),
       false},
      {"times plain without colour, missing time left out",
       false,
       false,
       integration_limits(),
       {2, std::nullopt, 0, false, Duration::from_millis(1500),
        concat({ran(slow_one, TestResult::passed(), Duration::from_millis(1500)),
                ran(named("untimed"), TestResult::passed())})},
       "\nrunning 2 tests\ntest slow_one ... ok <1.500s>\ntest untimed ... ok\n" +
           summary("ok", "2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"),
       true},
      {"show output lists successes with and without output",
       false,
       true,
       std::nullopt,
       {2, std::nullopt, 0, true, Duration::from_millis(1500),
        concat({ran(named("quiet"), TestResult::passed()),
                ran(named("loud"), TestResult::passed(), std::nullopt, "hello")})},
       "\nrunning 2 tests\ntest quiet ... ok\ntest loud ... ok\n"
       "\nsuccesses:\n\n---- loud stdout ----\nhello\n"
       "\nsuccesses:\n    loud\n    quiet\n" +
           summary("ok", "2 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"),
       true},
      {"show output with a silent test prints no block",
       false,
       true,
       std::nullopt,
       {1, std::nullopt, 0, true, Duration::from_millis(1500), ran(race, TestResult::passed())},
       "\nrunning 1 test\ntest stream_and_hook_check_deliver_exactly_once ... ok\n"
       "\nsuccesses:\n\nsuccesses:\n    stream_and_hook_check_deliver_exactly_once\n" +
           summary("ok", "1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"),
       true},
      {"no test",
       true,
       true,
       std::nullopt,
       {0, std::nullopt, 1, false, Duration::from_millis(1), {}},
       "\nrunning 0 tests\n\ntest result: <fg 2>ok<reset>. 0 passed; 0 failed; 0 ignored; 0 "
       "measured; 1 filtered out; finished in 0.00s\n\n",
       true},
      {"shuffled, slow notice, odd name, invalid UTF-8 output",
       false,
       true,
       std::nullopt,
       {2, 42, 0, false, Duration::from_millis(1500),
        concat({{begin(named("we\"ird\\name")), slow(named("we\"ird\\name"))},
                {result(named("we\"ird\\name"), TestResult::failed(), std::nullopt,
                        "bad \xff\xfe bytes \xe2\x82\n")}})},
       "\nrunning 2 tests (shuffle seed: 42)\n"
       "test we\"ird\\name has been running for over 60 seconds\n"
       "test we\"ird\\name ... FAILED\n"
       "\nfailures:\n\n---- we\"ird\\name stdout ----\n"
       "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD\n\n"
       "\nfailures:\n    we\"ird\\name\n" +
           summary("FAILED", "0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"),
       false},
      {"benchmark, one at a time",
       true,
       false,
       std::nullopt,
       {1, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(named("bench_send"), TestResult::benchmarked(bench))},
       "\nrunning 1 test\ntest bench_send ... <fg 6>bench<reset>: 1000 ns/iter (+/- 20)\n" +
           summary("<fg 2>ok<reset>", "0 passed; 0 failed; 0 ignored; 1 measured; 0 filtered out"),
       true},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal and report for each case, so that neither recorded text nor report state
    // carries over. The terminal is declared first and therefore outlives the report built on it.
    RecordingTerminal terminal;
    PrettyReport report(terminal, c.use_color, c.multithreaded, c.time_limits);
    expect_run(report, terminal, c);
  }
}

// Terse output has one character per passing or ignored test, so these cases centre on when a line
// ends and on the progress count that closes it.
TEST(TerseReport, WritesScriptedRunsByteForByte) {
  const TestDescription with_reason = ignored_test("with_reason", "needs network");
  // A full line holds 87 results. With 90 tests the first line closes with " 87/90" and the last
  // three dots stay on an open line, which the leading line feed of the summary ends.
  const std::string line87(87, '.');
  // The column and the progress count are separate. After 5 passes a failure closes the open line
  // with " 5/93", prints its own line and starts the column again; the next 87 dots fill a line
  // that closes with " 93/93", as 5 + 1 + 87 = 93. A failure at the start of a line has no open
  // line to close. A slow notice does not reset the column: 86 dots, the notice and one more dot
  // still complete 87. Time limit failures are not named in the failures section, so its two
  // titles appear with nothing beneath them.
  const RunCase cases[] = {
      {"passing run, coloured",
       true,
       false,
       std::nullopt,
       {1, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(named(kRaceName), TestResult::passed(), Duration::from_millis(250))},
       "\nrunning 1 test\n<fg 2>.<reset>" +
           summary("<fg 2>ok<reset>", "1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"),
       true},
      {"87 results end a line",
       false,
       false,
       std::nullopt,
       {90, std::nullopt, 0, false, Duration::from_millis(1500), passes(90)},
       "\nrunning 90 tests\n" + line87 + " 87/90\n..." +
           summary("ok", "90 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"),
       true},
      {"a failure after 5 results, then a full line counting it",
       true,
       false,
       std::nullopt,
       {93, std::nullopt, 0, false, Duration::from_millis(1500),
        concat({passes(5),
                ran(named("broken"), TestResult::failed_with_message("m"), std::nullopt, "out\n"),
                passes(87)})},
       "\nrunning 93 tests\n" + std::string("<fg 2>.<reset>") + "<fg 2>.<reset><fg 2>.<reset>" +
           "<fg 2>.<reset><fg 2>.<reset> 5/93\nbroken --- <fg 1>FAILED<reset>\n" +
           [] {
             // Coloured counterpart of line87: every dot is wrapped in its own colour change and
             // reset, so the marks repeat 87 times.
             std::string dots;
             for (int i = 0; i < 87; ++i) {
               dots += "<fg 2>.<reset>";
             }
             return dots;
           }() +
           " 93/93\n" +
           "\nfailures:\n\n---- broken stdout ----\nout\nnote: m\n\nfailures:\n    broken\n" +
           summary("<fg 1>FAILED<reset>",
                   "92 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"),
       false},
      {"a failure first needs no progress line",
       false,
       true,
       std::nullopt,
       {2, std::nullopt, 0, false, Duration::from_millis(1500),
        concat({ran(named("broken"), TestResult::failed()), passes(1)})},
       "\nrunning 2 tests\nbroken --- FAILED\n.\nfailures:\n\nfailures:\n    broken\n" +
           summary("FAILED", "1 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"),
       false},
      {"only time-limit failures still print the failures titles",
       false,
       true,
       integration_limits(),
       {1, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(named("late"), TestResult::time_limit_exceeded(), Duration::from_millis(2000),
            "late output\n")},
       "\nrunning 1 test\nlate --- FAILED\n\nfailures:\n\nfailures:\n" +
           summary("FAILED", "0 passed; 1 failed; 0 ignored; 0 measured; 0 filtered out"),
       false},
      {"a lone ignored test with a message is named after the summary",
       true,
       false,
       std::nullopt,
       {1, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(with_reason, TestResult::ignored())},
       "\nrunning 1 test\n<fg 3>i<reset>" +
           summary("<fg 2>ok<reset>", "0 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out") +
           "test: with_reason, ignore_message: needs network\n\n",
       true},
      {"ignored test among two is not named",
       false,
       false,
       std::nullopt,
       {2, std::nullopt, 0, false, Duration::from_millis(1500),
        concat({ran(with_reason, TestResult::ignored()), passes(1)})},
       "\nrunning 2 tests\ni." +
           summary("ok", "1 passed; 0 failed; 1 ignored; 0 measured; 0 filtered out"),
       true},
      {"slow notice keeps the column",
       false,
       true,
       std::nullopt,
       {87, 7, 0, false, Duration::from_millis(1500),
        concat({passes(86),
                {begin(named("s")), slow(named("s")), result(named("s"), TestResult::passed())}})},
       "\nrunning 87 tests (shuffle seed: 7)\n" + std::string(86, '.') +
           "test s has been running for over 60 seconds\n. 87/87\n" +
           summary("ok", "87 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out"),
       true},
      {"show output and no test",
       false,
       false,
       std::nullopt,
       {0, std::nullopt, 1, true, Duration::from_millis(1500), {}},
       "\nrunning 0 tests\n\nsuccesses:\n\nsuccesses:\n" +
           summary("ok", "0 passed; 0 failed; 0 ignored; 0 measured; 1 filtered out"),
       true},
      {"benchmark, several at a time",
       false,
       true,
       std::nullopt,
       {1, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(named("bench_send"), TestResult::benchmarked({10, 9, 12, 10, 3}))},
       "\nrunning 1 test\ntest bench_send ... bench: 10 ns/iter (+/- 3) = 3 MB/s\n" +
           summary("ok", "0 passed; 0 failed; 0 ignored; 1 measured; 0 filtered out"),
       true},
  };
  // c.time_limits is not passed on, and the expected texts contain no test times even where the
  // script supplies them.
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal terminal;
    TerseReport report(terminal, c.use_color, c.multithreaded);
    expect_run(report, terminal, c);
  }
}

TEST(ConsoleReports, ListTestsPlainly) {
  // These are named locals because Case keeps references to them; temporaries bound in the table
  // would have to be checked for lifetime one by one.
  const std::vector<TestDescription> none;
  const std::vector<TestDescription> race = {named(kRaceName)};
  // An ignored test is listed like any other: b appears as "b: test", without its message.
  const std::vector<TestDescription> two = {named("a"), ignored_test("b", "slow")};
  const std::vector<TestDescription> one_bench = {named("c")};
  struct Case {
    const char* name;
    bool terse;
    const std::vector<TestDescription>& tests;
    const std::vector<TestDescription>& benchmarks;
    std::string expected;
  };
  // The pretty listing ends with a count line, set off by a blank line only when something was
  // listed before it. The terse listing has no count line, so an empty one writes nothing at all.
  // The counts also cover the plural: 0 and 2 take an s, 1 does not.
  const Case cases[] = {
      {"pretty, nothing", false, none, none, "0 tests, 0 benchmarks\n"},
      {"pretty, the race test", false, race, none,
       "stream_and_hook_check_deliver_exactly_once: test\n\n1 test, 0 benchmarks\n"},
      {"pretty, tests and a benchmark", false, two, one_bench,
       "a: test\nb: test\nc: benchmark\n\n2 tests, 1 benchmark\n"},
      {"terse, nothing", true, none, none, ""},
      {"terse, tests and a benchmark", true, two, one_bench, "a: test\nb: test\nc: benchmark\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTerminal terminal;
    // The two reports take different constructor arguments, so the choice is made here and the
    // rest of the loop works through the base class.
    std::unique_ptr<ReportFormatter> report;
    if (c.terse) {
      report = std::make_unique<TerseReport>(terminal, false, false);
    } else {
      report = std::make_unique<PrettyReport>(terminal, false, false, std::nullopt);
    }
    // list_script yields an error code, which converts to false on success.
    EXPECT_FALSE(testing::list_script(*report, c.tests, c.benchmarks));
    EXPECT_EQ(terminal.text, c.expected);
    EXPECT_EQ(terminal.writes_without_flush, 0u);
  }
}

TEST(ConsoleReports, ShowTestModesInThePrefix) {
  struct Case {
    const char* name;
    TestDescription desc;
    std::string expected;
  };
  // Sets two modes at once to fix their order. YesWithMessage reads the same as a plain should
  // panic: the prefix shows that a panic is expected, not which message.
  TestDescription panics = named("p");
  panics.should_panic = ShouldPanic::YesWithMessage;
  panics.compile_fail = true;
  // With both flags set, "compile fail" must win over "compile"; compile_only below shows the
  // weaker mode by itself.
  TestDescription compile_fail = named("cf");
  compile_fail.compile_fail = true;
  compile_fail.no_run = true;
  TestDescription compile_only = named("c");
  compile_only.no_run = true;
  const Case cases[] = {
      {"plain", named("t"), "test t ... "},
      {"should panic wins", panics, "test p - should panic ... "},
      {"compile fail before compile", compile_fail, "test cf - compile fail ... "},
      {"compile only", compile_only, "test c - compile ... "},
      {"ignored shows no mode", ignored_test("i", std::nullopt), "test i ... "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test_prefix(c.desc), c.expected);
  }
}

TEST(ConsoleReports, PrintTimesWithFixedDecimals) {
  struct Case {
    Duration time;
    const char* test_text;
    const char* suite_text;
  };
  // The two texts are rounded separately from the nanoseconds. 3 s and 214'999'999 ns gives 3.215
  // with three decimals but 3.21 with two; rounding the already rounded 3.215 again would give
  // 3.22. An exact half goes up, so 12.005 s becomes 12.01, and 999'999'999 ns carries into the
  // seconds in both texts. 499'999 ns lies just under half a millisecond and prints as zero.
  const Case cases[] = {
      {Duration{}, "0.000s", "0.00s"},
      {Duration::from_millis(1500), "1.500s", "1.50s"},
      {Duration{3, 214'999'999}, "3.215s", "3.21s"},
      {Duration{0, 999'999'999}, "1.000s", "1.00s"},
      {Duration{12, 5'000'000}, "12.005s", "12.01s"},
      {Duration{0, 499'999}, "0.000s", "0.00s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.test_text);
    EXPECT_EQ(test_time_text(c.time), c.test_text);
    EXPECT_EQ(suite_time_text(c.time), c.suite_text);
  }
}

// Colour is off because a colour change forces the gathered bytes out and would split the line.
// Running several at a time matters as well, since the name is then printed together with its
// result.
TEST(PrettyReport, WritesAnUncolouredResultLineInOneWrite) {
  const RunScript script{2,
                         std::nullopt,
                         0,
                         false,
                         Duration::from_millis(1500),
                         concat({ran(named("a"), TestResult::passed(), Duration::from_millis(600)),
                                 ran(named("b"), TestResult::failed())})};
  RecordingTerminal terminal;
  PrettyReport report(terminal, false, true, integration_limits());
  ASSERT_TRUE(testing::run_script(report, script).has_value());
  // Skips the first write, which is the run header, and takes the two result lines after it.
  // Comparing writes rather than the joined text is what shows that name, verdict, time and line
  // feed were sent together.
  const std::vector<std::string> first_writes(terminal.writes.begin() + 1,
                                              terminal.writes.begin() + 3);
  EXPECT_EQ(first_writes,
            (std::vector<std::string>{"test a ... ok <0.600s>\n", "test b ... FAILED\n"}));
  EXPECT_FALSE(terminal.pending_flush);
}

TEST(ConsoleReports, StopAtTheFirstFailedWriteFlushOrColourCall) {
  // Mixes many kinds of output in one run so that a terminal failure can be placed in any of them:
  // a shuffled header, a slow notice, a pass whose output is shown, a failure with a message, a
  // time limit failure and an ignored test with a reason. At 600 ms and 1500 ms the pretty report
  // also makes the yellow and red colour calls for times.
  const RunScript script{
      3,
      9,
      1,
      true,
      Duration::from_millis(1500),
      concat({ran(named("ok_one"), TestResult::passed(), Duration::from_millis(600), "out"),
              {begin(named("s")), slow(named("s")),
               result(named("s"), TestResult::failed_with_message("m"), Duration::from_millis(10),
                      "x\n")},
              ran(named("late"), TestResult::time_limit_exceeded(), Duration::from_millis(1500)),
              ran(ignored_test("ign", "why"), TestResult::ignored())})};
  // The verdict of the run is dropped here, as only the error that stopped the report matters to
  // the check. This also gives both drivers the same kind of return value.
  const auto drive = [&](ReportFormatter& report) {
    return testing::error_of(testing::run_script(report, script));
  };
  const auto list = [](ReportFormatter& report) {
    const std::vector<TestDescription> tests = {named("a"), named("b")};
    return testing::list_script(report, tests);
  };
  {
    SCOPED_TRACE("pretty run");
    // Takes a function that builds the report, not a finished one, because a report is tied to its
    // terminal and the helper supplies the terminal. Colour and limits are on so that colour calls
    // are among the operations that can fail.
    testing::expect_each_failure_stops(
        [](RecordingTerminal& t) {
          return std::make_unique<PrettyReport>(t, true, false, integration_limits());
        },
        drive);
  }
  {
    SCOPED_TRACE("terse run");
    // Built for several tests at a time, whereas the pretty run above goes one at a time, so the
    // two runs differ in that setting too.
    testing::expect_each_failure_stops(
        [](RecordingTerminal& t) { return std::make_unique<TerseReport>(t, true, true); }, drive);
  }
  {
    SCOPED_TRACE("pretty listing");
    // Listings are plain text, so colour is off and the failures here fall on writes and flushes.
    testing::expect_each_failure_stops(
        [](RecordingTerminal& t) {
          return std::make_unique<PrettyReport>(t, false, false, std::nullopt);
        },
        list);
  }
  {
    SCOPED_TRACE("terse listing");
    // Reuses the same two tests as the pretty listing; without a count line the terse report has
    // fewer writes at which to stop.
    testing::expect_each_failure_stops(
        [](RecordingTerminal& t) { return std::make_unique<TerseReport>(t, false, false); }, list);
  }
}

}  // namespace
}  // namespace harness
