// Runs test executables built on the harness and compares what they print, byte for byte after
// masking times and thread ids, with the expected reports in golden/.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "harness/testing/golden.h"
#include "harness/testing/read_file.h"
#include "harness/testing/temp_dir.h"
#include "process/testing/test_child.h"

namespace selftest {
namespace {

using harness::fixture::expect_golden;
using harness::fixture::read_file;
using ProcessOutput = process::testing::ChildRun;

// Each child run gets this limit of its own; a test that loops over cases starts it anew for every
// case.
constexpr std::chrono::seconds kSuiteTimeout{60};

// Fixed so that the reports never depend on where the tests run; the gate variable opens the
// unstable options.
const std::vector<std::string> kEnv = {"TOOLCHAIN_BOOTSTRAP=1", "TERM=dumb"};

// An environment passed in replaces kEnv instead of adding to it. Callers that need one more
// variable therefore copy kEnv and append to the copy, or the unstable options would be closed
// again.
ProcessOutput run_suite(const char* path, const char* name, std::vector<std::string> args,
                        const std::vector<std::string>& env = kEnv) {
  ProcessOutput output =
      process::testing::run_isolated(path, name, std::move(args), env, kSuiteTimeout);
  EXPECT_FALSE(output.timed_out);
  return output;
}

ProcessOutput run_fake_suite(std::vector<std::string> args) {
  return run_suite(FAKE_SUITE_PATH, "fake_suite", std::move(args));
}

// Times, thread ids and benchmark figures differ run to run.
std::string masked(std::string text) {
  // The expected text must hold the placeholders, as only the actual output passes through here.
  // For example, "finished in 0.12s" becomes "finished in {time}".
  text = std::regex_replace(text, std::regex("finished in [0-9]+\\.[0-9]+s"), "finished in {time}");
  text = std::regex_replace(text, std::regex("' \\([0-9]+\\) panicked at"), "' ({id}) panicked at");
  // Everything up to the end of the line goes, since the figures after the first digit vary in
  // length too.
  text = std::regex_replace(text, std::regex("bench: [0-9][^\n]*"), "bench: {figures}");
  text = std::regex_replace(text, std::regex("<[0-9]+\\.[0-9]+s>"), "<{time}>");
  // The set includes e and the minus sign, so that a tiny time such as 1e-05 is replaced whole.
  text = std::regex_replace(text, std::regex("\"exec_time\": [0-9.e-]+"), "\"exec_time\": {time}");
  return text;
}

// The expected reports, one file per case.
const std::filesystem::path kReportsGoldenDir = SELFTEST_GOLDEN_DIR;

// Each case compares the full report, so the order of the tests must be fixed: cases that run
// several tests use one thread, and those with two threads select a single test.
TEST(DriverRun, MatchesTheExpectedReports) {
  struct Case {
    const char* golden;
    std::vector<std::string> args;
    int status;
  };
  // The status is 101 as soon as a selected test fails, and 0 when nothing is selected or tests
  // are only listed. z_slow ends with 0 in the two notice cases, but with --ensure-time the run
  // ends with 101: time alone can fail a run.
  const Case cases[] = {
      {"driver_serial.txt", {"--test-threads", "1"}, 101},
      {"driver_show_output.txt",
       {"--test-threads", "1", "--show-output", "a_passes", "g_no_panic", "e_should"},
       101},
      {"driver_parallel_one_failure.txt", {"--test-threads", "2", "b_fails"}, 101},
      {"driver_long_running_notice.txt", {"--test-threads", "2", "--ignored", "z_slow"}, 0},
      {"driver_serial_no_notice.txt", {"--test-threads", "1", "--ignored", "z_slow"}, 0},
      {"driver_fail_fast.txt", {"-Zunstable-options", "--fail-fast", "--test-threads", "1"}, 101},
      {"driver_bench.txt", {"--bench", "--test-threads", "1"}, 0},
      {"driver_bench_and_tests.txt", {"--bench", "--test", "--test-threads", "1", "a_", "h_"}, 0},
      {"driver_shuffle.txt",
       {"-Zunstable-options", "--shuffle-seed", "1", "--test-threads", "1", "a_", "e_", "g_"},
       101},
      {"driver_terse.txt", {"-q", "--test-threads", "1", "--skip", "c_"}, 101},
      {"driver_list.txt", {"--list", "--include-ignored"}, 0},
      {"driver_json.txt",
       {"-Zunstable-options", "--format", "json", "--test-threads", "1", "a_", "b_", "d_"},
       101},
      {"driver_junit.txt",
       {"-Zunstable-options", "--format", "junit", "--test-threads", "1", "a_", "b_", "d_"},
       101},
      {"driver_ensure_time.txt",
       {"-Zunstable-options", "--ensure-time", "--test-threads", "1", "--include-ignored",
        "a_passes", "z_slow"},
       101},
      {"driver_nothing_selected.txt", {"nomatch"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const ProcessOutput output = run_fake_suite(c.args);
    expect_golden(kReportsGoldenDir / c.golden, masked(output.out));
    // Even a failing run leaves standard error empty, because captured output and failure reports
    // are part of the report on standard output.
    EXPECT_EQ(output.err, "");
    EXPECT_EQ(output.exit_code, c.status);
  }
}

TEST(DriverRun, WithoutCaptureTestsPrintLiveAndTheFailureReportGoesToStandardError) {
  const ProcessOutput output =
      run_fake_suite({"--no-capture", "--test-threads", "1", "a_passes", "b_fails"});
  expect_golden(kReportsGoldenDir / "driver_no_capture.txt", masked(output.out));
  // The position 28:3 is that of the panic in fake_suite.cpp. Adding or removing lines above it
  // there means changing this text; the same goes for the positions 58:6 and 70:5 expected further
  // down.
  EXPECT_EQ(masked(output.err),
            "b to stderr\n\nthread 'b_fails' ({id}) panicked at selftest/fake_suite.cpp:28:3:\nb "
            "went wrong\nnote: run with `BACKTRACE=1` environment variable to display a "
            "backtrace\n");
  EXPECT_EQ(output.exit_code, 101);
}

TEST(DriverRun, WritesTheLogFile) {
  const harness::fixture::TempDir dir;
  const std::filesystem::path log = dir.path() / "run.log";
  const ProcessOutput run =
      run_fake_suite({"--test-threads", "1", "--logfile", log.string(), "--skip", "c_"});
  EXPECT_EQ(run.exit_code, 101);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the report holds times. Skipping c_ leaves nine tests, and the log below has an entry
  // for each of the nine.
  EXPECT_EQ(run.out.rfind("warning: `--logfile` is deprecated\nrunning 9 tests\n", 0), 0u)
      << run.out;
  EXPECT_EQ(
      read_file(log),
      "ok a_passes\nfailed b_fails\nignored: not today d_ignored\nok e_should_panic\n"
      "failed: panic did not contain expected string\n      panic message: \"bar\"\n "
      "expected substring: \"foo\" f_wrong_panic\nfailed: test did not panic as expected "
      "at selftest/fake_suite.cpp:58:6 g_no_panic\nok h_bench\nignored y_aborts\nignored z_slow\n");
  // Uses the same path again: the log must then hold the listing alone, which shows that a run
  // replaces an old log and does not append to it.
  const ProcessOutput listing =
      run_fake_suite({"--list", "--logfile", log.string(), "--bench", "a_", "h_"});
  EXPECT_EQ(listing.exit_code, 0);
  EXPECT_EQ(read_file(log), "test a_passes\nbenchmark h_bench\n");
}

// A document on standard output stays the document alone: the warning goes to standard error.
TEST(DriverRun, WarnsAboutTheLogFileOnStandardErrorBesideADocument) {
  const harness::fixture::TempDir dir;
  const std::string log = (dir.path() / "run.log").string();
  // The expected files are those of MatchesTheExpectedReports, with the same tests selected.
  // Asking for a log must not change one byte of the document.
  const struct {
    const char* golden;
    const char* format;
  } cases[] = {{"driver_json.txt", "json"}, {"driver_junit.txt", "junit"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const ProcessOutput output =
        run_fake_suite({"-Zunstable-options", "--format", c.format, "--logfile", log,
                        "--test-threads", "1", "a_", "b_", "d_"});
    expect_golden(kReportsGoldenDir / c.golden, masked(output.out));
    EXPECT_EQ(output.err, "warning: `--logfile` is deprecated\n");
    EXPECT_EQ(output.exit_code, 101);
  }
}

TEST(DriverRun, ReportsALogFileThatCannotBeCreatedAsAnOutputError) {
  const ProcessOutput output =
      run_fake_suite({"--logfile", "/nonexistent-dir/run.log", "a_passes"});
  // There is no line break at the end: the one after the warning in a normal run is the blank
  // first line of the "running" header, which is not reached here.
  EXPECT_EQ(output.out, "warning: `--logfile` is deprecated");
  EXPECT_EQ(output.err,
            "error: io error when listing tests: Os { code: 2, kind: NotFound, message: \"No "
            "such file or directory\" }\n");
  EXPECT_EQ(output.exit_code, 101);
}

TEST(DriverRun, WritesCapturedOutputBeforeAFailureThatCannotUnwind) {
  const ProcessOutput output =
      run_fake_suite({"--test-threads", "1", "--ignored", "--exact", "y_aborts"});
  // The result line is cut off after the dots: the captured text and the panic report follow at
  // once, and no summary comes, since the process ends inside the test.
  EXPECT_EQ(masked(output.out),
            "\nrunning 1 test\ntest y_aborts ... y printed this first\n\nthread 'y_aborts' "
            "({id}) panicked at selftest/fake_suite.cpp:70:5:\nfailed where it cannot "
            "unwind\nnote: run with `BACKTRACE=1` environment variable to display a "
            "backtrace\n");
  // Only failure is required, not a particular status.
  EXPECT_NE(output.exit_code, 0);
}

TEST(DriverRun, RejectsAnInvalidThreadCountBeforeAnyReport) {
  // A copy, since kEnv is shared by the other tests and constant.
  std::vector<std::string> env = kEnv;
  env.push_back("TEST_THREADS=0");
  const ProcessOutput output = run_suite(FAKE_SUITE_PATH, "fake_suite", {"a_passes"}, env);
  // The count is checked before the header is printed, so not even "running 1 test" may appear.
  EXPECT_EQ(output.out, "");
  EXPECT_NE(output.err.find("TEST_THREADS is `0`, should be a positive integer.\n"),
            std::string::npos);
  EXPECT_EQ(output.exit_code, 101);
}

TEST(ProductRun, ListsAndRunsItsOneTest) {
  const ProcessOutput listing = run_suite(STREAM_HOOK_RACE_PATH, "stream_hook_race", {"--list"});
  EXPECT_EQ(listing.out,
            "stream_and_hook_check_deliver_exactly_once: test\n\n1 test, 0 benchmarks\n");
  EXPECT_EQ(listing.exit_code, 0);

  const ProcessOutput run = run_suite(STREAM_HOOK_RACE_PATH, "stream_hook_race", {});
  EXPECT_EQ(masked(run.out),
            "\nrunning 1 test\ntest stream_and_hook_check_deliver_exactly_once ... ok\n\ntest "
            "result: ok. 1 passed; 0 failed; 0 ignored; 0 measured; 0 filtered out; finished in "
            "{time}\n\n");
  EXPECT_EQ(run.exit_code, 0);

  // With --ignored only tests marked as ignored run. The product's one test is not, so it counts
  // as filtered out, and a run of no tests still succeeds.
  const ProcessOutput none = run_suite(STREAM_HOOK_RACE_PATH, "stream_hook_race", {"--ignored"});
  EXPECT_EQ(masked(none.out),
            "\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 failed; 0 ignored; 0 measured; 1 "
            "filtered out; finished in {time}\n\n");
  EXPECT_EQ(none.exit_code, 0);
}

TEST(ProductRun, AListenerThatCannotStartFailsAtOnceShowingWhy) {
  std::vector<std::string> env = kEnv;
  env.push_back("FAKE_VESK_FAULT=cannot_start");
  const auto start = std::chrono::steady_clock::now();
  // Another executable runs under the product's name, with the fault chosen by a variable. The
  // clock is read around the whole call, so the time includes starting and ending the child.
  const ProcessOutput run = run_suite(FAKE_RACE_PATH, "stream_hook_race", {}, env);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  expect_golden(kReportsGoldenDir / "product_listener_cannot_start.txt", masked(run.out));
  EXPECT_EQ(run.exit_code, 101);
  // Below the 10.5 s that waiting for info.json would take, with room for a loaded machine (it
  // takes about 0.6 s).
  EXPECT_LT(took.count(), 8.0);
}

TEST(ProductRun, PassesWithASixteenKibibyteStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The skip returns from the test, so the code below is still compiled but does not run in such a
  // build.
  GTEST_SKIP() << "a sanitizer's own frames need more than 16 KiB of stack";
#endif
  // The test thread and the stream reader thread both run on MIN_STACK bytes of stack.
  std::vector<std::string> env = kEnv;
  // 16384 bytes are 16 KiB.
  env.push_back("MIN_STACK=16384");
  const ProcessOutput run = run_suite(STREAM_HOOK_RACE_PATH, "stream_hook_race", {}, env);
  // The text of a passing run is compared in ListsAndRunsItsOneTest; here the status is enough,
  // with both outputs shown on failure.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

}  // namespace
}  // namespace selftest
