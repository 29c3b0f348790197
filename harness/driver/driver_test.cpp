/*
 * Checks runs, listings and the choice of thread count through a report that turns each formatter
 * call into a line of text, so most tests compare event lists or single events by index. In a
 * serial run the run line has index 0 and each test adds a begin and a result, which puts the
 * result of test n, counted from 0, at index 2n + 2. Parallel tests steer the order of events with
 * gates. Test bodies are plain functions without arguments, so they reach their gate through a
 * pointer at namespace scope, which the test sets before it starts the run. Report hooks and a
 * replaced start_worker open or delay things at chosen moments.
 */
#include "harness/driver/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/runtime/bencher.h"
#include "harness/runtime/failure.h"
#include "harness/runtime/thread_info.h"
#include "harness/testing/read_file.h"
#include "harness/testing/temp_dir.h"

namespace harness {
namespace {

// A fixed location keeps the expected failure reports the same when code in this file moves.
constexpr SourceLocation kHere{"harness/driver_test.cpp", 1, 1};

// Stores every call as a line; captured output follows a result in brackets.
class RecordingReport final : public ReportFormatter {
 public:
  std::vector<std::string> events;
  RunTally final_tally;
  ListingTally listing;
  // The event after which every call fails, when set.
  std::optional<std::size_t> fail_after;
  // Both hooks run inside the formatter call and before its event is stored, so a test can release
  // a gate or hold up the run at exactly that point.
  std::function<void(const TestDescription&)> slow_hook;
  std::function<void(const TestDescription&)> result_hook;

  std::error_code on_listing_begin() override { return record("listing"); }
  std::error_code on_test_listed(const TestDescription& desc, std::string_view kind) override {
    return record("listed " + std::string(desc.name) + " " + std::string(kind) +
                  (desc.ignore ? " ignored" : ""));
  }
  std::error_code on_listing_end(const ListingTally& tally) override {
    listing = tally;
    return record("listing end");
  }
  std::error_code on_run_begin(std::size_t count, std::optional<std::uint64_t> seed) override {
    return record("run " + std::to_string(count) +
                  (seed ? " seed " + std::to_string(*seed) : std::string()));
  }
  std::error_code on_test_begin(const TestDescription& desc) override {
    return record("begin " + std::string(desc.name));
  }
  std::error_code on_test_slow(const TestDescription& desc) override {
    if (slow_hook) {
      slow_hook(desc);
    }
    return record("slow " + std::string(desc.name));
  }
  std::error_code on_test_result(const TestDescription& desc, const TestResult& result,
                                 const std::optional<Duration>& time, std::string_view output,
                                 const RunTally&) override {
    if (result_hook) {
      result_hook(desc);
    }
    // Indexed by the enumerator's value, so the names must stay in the order in which the result
    // kinds are declared.
    static constexpr const char* kKinds[] = {"Passed",  "Failed",      "FailedWithMessage",
                                             "Ignored", "Benchmarked", "TimeLimitExceeded"};
    std::string line =
        "result " + std::string(desc.name) + " " + kKinds[static_cast<int>(result.kind)];
    if (!result.message.empty()) {
      line += " (" + result.message + ")";
    }
    // Only the presence of a time is noted, because its value differs from run to run.
    if (time) {
      line += " timed";
    }
    if (!output.empty()) {
      line += " [" + std::string(output) + "]";
    }
    return record(line);
  }
  Result<bool> on_run_end(const RunTally& tally) override {
    // Stored before the event is recorded, so the tally can be read even when the recording fails.
    final_tally = tally;
    if (const std::error_code error = record("end")) {
      return error;
    }
    return tally.failed == 0;
  }

 private:
  std::error_code record(std::string event) {
    // A refused event is not stored, so the size stays at the limit and later calls fail as well.
    // With fail_after at 3, events 0 to 2 are kept and the fourth call gets the error.
    if (fail_after && events.size() >= *fail_after) {
      return std::make_error_code(std::errc::broken_pipe);
    }
    events.push_back(std::move(event));
    return {};
  }
};

void passes() {}
void fails() {
  raise_failure("boom", kHere);
}
// Alternates between the streams, so that a captured `out1 err log out2` shows that they all share
// one capture and keep the order of writing.
void prints_then_fails() {
  std::cout << "out1 ";
  std::cerr << "err ";
  std::clog << "log ";
  std::cout << "out2";
  raise_failure("bad", kHere);
}
// The helper is joined before the last write, which fixes the order of the three pieces. The
// middle one is captured only if a started thread inherits the capture of the thread that started
// it.
void prints_from_a_thread() {
  std::cout << "before ";
  Result<Thread> helper = spawn_thread("", [] { std::cout << "inside "; });
  ASSERT_TRUE(helper);
  EXPECT_FALSE(helper->join());
  std::cout << "after";
}
// Fails without raise_failure, so the driver has to describe an exception that carries neither a
// source location nor a failure message of its own.
void throws_foreign() {
  throw std::runtime_error("odd");
}
void fails_with_foo() {
  raise_failure("has foo inside", kHere);
}

// The failure report carries a thread id, which differs run to run, and the backtrace note comes
// only with the first report of the process.
std::string strip_report(std::string output) {
  const std::string note =
      "note: run with `BACKTRACE=1` environment variable to display a backtrace\n";
  if (const std::size_t at = output.find(note); at != std::string::npos) {
    output.erase(at, note.size());
  }
  // Turns `thread 'b_fails' (7) panicked at` into `thread 'b_fails' (ID) panicked at`. The first
  // opening parenthesis after a blank is taken for the one before the id, so a result line with a
  // message in parentheses does not belong here.
  const std::size_t open = output.find(" (");
  const std::size_t close = output.find(") panicked", open);
  // Text without a report comes back as it is. When the first search fails, the second starts at
  // npos and fails too.
  if (open == std::string::npos || close == std::string::npos) {
    return output;
  }
  return output.substr(0, open) + " (ID" + output.substr(close);
}

// run_tests takes its concurrency as a separate argument, so a test that wants a serial run passes
// 1 there as well.
RunSettings serial() {
  RunSettings settings;
  settings.test_threads = 1;
  return settings;
}

TEST(RunTests, SerialRunReportsEachTestInOrderWithItsCapturedOutput) {
  static constexpr std::array kTable{
      test("a_passes", &passes),
      test("b_fails", &fails_with_foo).should_panic("foo"),
      test("c_expected_failure_missing", &passes).should_panic(),
      test("d_ignored", &fails).ignore("later"),
      test("e_prints", &prints_then_fails),
      test("f_thread", &prints_from_a_thread),
  };
  RecordingReport report;
  Result<bool> verdict = run_tests(serial(), kTable, 1, report);
  ASSERT_TRUE(verdict);
  EXPECT_FALSE(*verdict);
  // One run line, two events for each of the six tests and one end line make 14. The ignored test
  // also gets its begin and result.
  ASSERT_EQ(report.events.size(), 14u);
  EXPECT_EQ(report.events[0], "run 6");
  EXPECT_EQ(report.events[1], "begin a_passes");
  EXPECT_EQ(report.events[2], "result a_passes Passed");
  EXPECT_EQ(report.events[3], "begin b_fails");
  // The test passes because `has foo inside` contains the expected `foo`; the report of the
  // expected failure is captured all the same.
  EXPECT_EQ(strip_report(report.events[4]),
            "result b_fails Passed [\nthread 'b_fails' (ID) panicked at "
            "harness/driver_test.cpp:1:1:\nhas foo inside\n]");
  EXPECT_EQ(report.events[6],
            "result c_expected_failure_missing FailedWithMessage (test did not panic as expected)");
  EXPECT_EQ(report.events[8], "result d_ignored Ignored");
  EXPECT_EQ(strip_report(report.events[10]),
            "result e_prints Failed [out1 err log out2\nthread 'e_prints' (ID) panicked at "
            "harness/driver_test.cpp:1:1:\nbad\n]");
  EXPECT_EQ(report.events[12], "result f_thread Passed [before inside after]");
  EXPECT_EQ(report.events[13], "end");
  const RunTally& tally = report.final_tally;
  // Passed are a, b and f, where b counts because its failure was expected. Failed are c, which
  // did not panic, and e.
  EXPECT_EQ(tally.passed, 3u);
  EXPECT_EQ(tally.failed, 2u);
  EXPECT_EQ(tally.ignored, 1u);
  ASSERT_EQ(tally.failures.size(), 2u);
  // The first failure is c, which printed nothing, so its stored text is the note alone.
  EXPECT_EQ(tally.failures[0].second, "note: test did not panic as expected");
}

TEST(RunTests, NoCaptureLeavesTheOutputEmpty) {
  static constexpr std::array kTable{test("prints", &prints_then_fails)};
  RunSettings settings = serial();
  settings.no_capture = true;
  RecordingReport report;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(run_tests(settings, kTable, 1, report));
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The missing brackets show that the report was given no output, although the test printed and
  // failed.
  EXPECT_EQ(report.events[2], "result prints Failed");
  // The two pieces are adjacent here because the text written between them went to standard error.
  EXPECT_NE(out.find("out1 out2"), std::string::npos);
  EXPECT_NE(err.find("panicked at harness/driver_test.cpp:1:1:\nbad\n"), std::string::npos);
}

TEST(RunTests, ForeignExceptionsFailTheTestWithAReport) {
  static constexpr std::array kTable{test("throws", &throws_foreign),
                                     test("throws_expected", &throws_foreign).should_panic("odd")};
  RecordingReport report;
  ASSERT_TRUE(run_tests(serial(), kTable, 1, report));
  // A foreign exception brings no location, so the report shows `<unknown>:0:0` and names the
  // exception's type next to its what() text.
  EXPECT_EQ(strip_report(report.events[2]),
            "result throws Failed [\nthread 'throws' (ID) panicked at <unknown>:0:0:\nuncaught "
            "exception of type `std::runtime_error`: odd\n]");
  // The exception's text is exactly the expected `odd`, yet the test fails: an expected string is
  // not matched against the what() of a foreign exception.
  EXPECT_NE(report.events[4].find("FailedWithMessage (expected panic with string value,\n found "
                                  "non-string value: `std::runtime_error`"),
            std::string::npos);
}

// The filter removes the only test, which would fail if it ran. The header and the end still come,
// and a concurrency of 4 with nothing to run must not hang.
TEST(RunTests, EmptySelectionStillRunsAndPasses) {
  static constexpr std::array kTable{test("one", &fails)};
  RunSettings settings = serial();
  settings.filters = {"nomatch"};
  RecordingReport report;
  Result<bool> verdict = run_tests(settings, kTable, 4, report);
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(*verdict);
  EXPECT_EQ(report.events, (std::vector<std::string>{"run 0", "end"}));
  EXPECT_EQ(report.final_tally.filtered_out, 1u);
}

TEST(RunTests, ShuffleSeedReachesTheHeaderAndOrdersTheTests) {
  static constexpr std::array kTable{test("a", &passes), test("b", &passes), test("c", &passes)};
  RunSettings settings = serial();
  settings.shuffle_seed = 1;
  RecordingReport report;
  ASSERT_TRUE(run_tests(settings, kTable, 1, report));
  // Pins the order that seed 1 gives for three tests. A change to the shuffle shows up here, since
  // a seed noted from an earlier run would then give another order.
  EXPECT_EQ(report.events,
            (std::vector<std::string>{"run 3 seed 1", "begin b", "result b Passed", "begin c",
                                      "result c Passed", "begin a", "result a Passed", "end"}));
}

TEST(RunTests, FailFastStopsSerialRunsAtTheFirstFailure) {
  static constexpr std::array kTable{test("a", &passes), test("b", &fails), test("c", &passes)};
  RunSettings settings = serial();
  settings.fail_fast = true;
  RecordingReport report;
  Result<bool> verdict = run_tests(settings, kTable, 1, report);
  ASSERT_TRUE(verdict);
  EXPECT_FALSE(*verdict);
  // The run line, two events each for a and b, and the end: c is never begun.
  ASSERT_EQ(report.events.size(), 6u);
  // Compares only the first 15 characters, since the captured report that follows holds a thread
  // id.
  EXPECT_EQ(report.events[4].substr(0, 15), "result b Failed");
  EXPECT_EQ(report.events[5], "end");
}

// A test that blocks until released, so that a run can hold it past its deadline.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  // Never set back to false, so a wait() that comes after release() returns at once, and every new
  // round needs a new gate.
  bool open = false;

  void release() {
    {
      const std::lock_guard lock(mutex);
      open = true;
    }
    // Notified after the lock is given up, so a woken waiter does not run straight into a mutex
    // that is still held.
    changed.notify_all();
  }
  // Bounded, so a broken driver fails the test rather than hanging it.
  bool wait() {
    std::unique_lock lock(mutex);
    // The predicate covers a release that came before the wait as well as spurious wake-ups. False
    // means that the ten seconds ran out with the gate still closed.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  }
};

// Points to a gate local to the test that set it, so no body that waits on it may still be running
// when that test returns.
Gate* slow_gate = nullptr;

// Turns a timeout into a failed test, so a notice that never comes shows up in the verdict.
void waits_for_gate() {
  if (!slow_gate->wait()) {
    raise_failure("gate never opened", kHere);
  }
}

TEST(RunTests, ParallelRunsGiveOneLongRunningNoticePerSlowTest) {
  static constexpr std::array kTable{test("fast", &passes), test("slow", &waits_for_gate)};
  Gate gate;
  slow_gate = &gate;
  RecordingReport report;
  // The notice itself opens the gate: no sleep orders the events.
  report.slow_hook = [&](const TestDescription&) { gate.release(); };
  DriverOptions options;
  // Short, because the slow test cannot finish before its notice: the notice is what opens its
  // gate.
  options.long_running_deadline = std::chrono::milliseconds(50);
  RunSettings settings;
  Result<bool> verdict = run_tests(settings, kTable, 2, report, options);
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(*verdict);
  // A loaded machine may also hold the fast test past the deadline, so its notice and its result
  // may come on either side of the slow test's notice; the slow one always gets the notice.
  std::vector<std::string> events;
  for (const std::string& event : report.events) {
    if (event != "slow fast" && event != "result fast Passed") {
      events.push_back(event);
    }
  }
  EXPECT_EQ(events, (std::vector<std::string>{"run 2", "begin fast", "begin slow", "slow slow",
                                              "result slow Passed", "end"}));
  const auto fast_result =
      std::find(report.events.begin(), report.events.end(), "result fast Passed");
  ASSERT_NE(fast_result, report.events.end());
  // The run line and the two begins take indexes 0 to 2, so a later index shows that both tests
  // had begun before the first result was reported.
  EXPECT_GT(fast_result - report.events.begin(), 2);
}

Gate* meeting_gate = nullptr;

void opens_meeting_gate() {
  meeting_gate->release();
}

// Passes only if the opener runs while this body still occupies its worker. If the opener were
// queued behind it, the wait would time out and the test would fail.
void waits_for_meeting_gate() {
  if (!meeting_gate->wait()) {
    raise_failure("the test started after this one never ran beside it", kHere);
  }
}

// A test started while every awake worker is busy and the free one sleeps still runs beside the
// busy ones: the waiter holds its worker until the opener, started after it, has run.
TEST(RunTests, ATestStartedWhileTheFreeWorkerSleepsStillRunsAtOnce) {
  static constexpr std::array kTable{test("a", &passes), test("b", &passes),
                                     test("c_waiter", &waits_for_meeting_gate),
                                     test("d_opener", &opens_meeting_gate)};
  // Whether the other worker is really asleep at the right moment depends on timing, so several
  // rounds give the situation more chances to arise.
  for (int round = 0; round < 5; ++round) {
    Gate gate;
    meeting_gate = &gate;
    RecordingReport report;
    // Holding the first result lets the other worker hand in its own and fall asleep, so that
    // the waiter and the opener start in one pass, while the only free worker sleeps.
    bool first = true;
    report.result_hook = [&](const TestDescription&) {
      // The exchange yields true for the first result only, so each round is delayed once. The
      // sleep just makes the wanted state likely; the checks below hold without it.
      if (std::exchange(first, false)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    };
    RunSettings settings;
    Result<bool> verdict = run_tests(settings, kTable, 2, report);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(*verdict) << ::testing::PrintToString(report.events);
  }
}

TEST(RunTests, SerialRunsNeverGiveTheNotice) {
  static constexpr std::array kTable{test("slow", &waits_for_gate)};
  Gate gate;
  slow_gate = &gate;
  RecordingReport report;
  DriverOptions options;
  // Over almost as soon as the test begins, so a driver that watched the deadline in a serial run
  // would have a notice to give.
  options.long_running_deadline = std::chrono::nanoseconds(1);
  // Opens the gate only after the thread has been started. The serial test therefore waits on a
  // worker for a moment, and must still get no notice.
  options.start_worker = [&](const std::string& name, std::function<void()> body) {
    Result<Thread> thread = spawn_thread(name, std::move(body));
    gate.release();
    return thread;
  };
  ASSERT_TRUE(run_tests(serial(), kTable, 1, report, options));
  EXPECT_EQ(report.events,
            (std::vector<std::string>{"run 1", "begin slow", "result slow Passed", "end"}));
}

// The name goes into the captured output, so the result line shows which thread ran the body.
void names_itself() {
  std::cout << current_thread_name();
}

Gate* refusal_gate = nullptr;

// Holds its worker until the next start was refused, so that no free worker can take that test.
void names_itself_after_the_refusal() {
  if (!refusal_gate->wait()) {
    raise_failure("the second start never came", kHere);
  }
  names_itself();
}

TEST(RunTests, ParallelWorkersAreNamedAfterTheirTestsAndFallBackOnAThreadLimit) {
  static constexpr std::array kTable{test("first", &names_itself_after_the_refusal),
                                     test("second", &names_itself)};
  Gate gate;
  refusal_gate = &gate;
  RecordingReport report;
  int refused = 0;
  DriverOptions options;
  // The return type is spelled out because one branch returns an error code and the other a
  // Result, from which no common type can be deduced.
  options.start_worker = [&](const std::string& name,
                             std::function<void()> body) -> Result<Thread> {
    // Refuses only the second start, with the error a system gives when it can create no more
    // threads, and then lets the first test go on. Until that moment the first test keeps the only
    // worker busy.
    if (name == "second") {
      ++refused;
      gate.release();
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
    return spawn_thread(name, std::move(body));
  };
  RunSettings settings;
  settings.fail_fast = true;
  ASSERT_TRUE(run_tests(settings, kTable, 2, report, options));
  // The refused start is not tried again.
  EXPECT_EQ(refused, 1);
  std::vector<std::string> results;
  for (const std::string& event : report.events) {
    if (event.rfind("result", 0) == 0) {
      results.push_back(event);
    }
  }
  // The two tests finish on different threads in no fixed order, so the results are sorted before
  // they are compared.
  std::sort(results.begin(), results.end());
  // The refused test ran on the driver thread, with its output still captured.
  EXPECT_EQ(results, (std::vector<std::string>{"result first Passed [first]",
                                               "result second Passed [main]"}));
}

TEST(RunTests, ParallelRunsReadAsFromOneDriverThread) {
  // Many short tests on more workers than most machines have processors: results are handed in
  // at the same moments, yet the events must keep the order one driver thread gives.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (int i = 0; i < 300; ++i) {
      // Names run from t1000 to t1299, so a name leads back to its index: t1003 is entry 3.
      list.push_back("t" + std::to_string(1000 + i));
    }
    return list;
  }();
  static const std::vector<TestEntry> table = [] {
    std::vector<TestEntry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const TestEntry entry = test(names[i], &names_itself);
      // Ignores entries 3, 10, 17 and so on, which mixes tests that run no body with those handed
      // to workers.
      entries.push_back(i % 7 == 3 ? entry.ignore() : entry);
    }
    return entries;
  }();
  constexpr std::size_t kConcurrency = 4;
  RecordingReport report;
  ASSERT_TRUE(run_tests(RunSettings{}, table, kConcurrency, report));
  std::vector<std::string> begun;
  std::set<std::string> started_not_reported;
  std::size_t results = 0;
  for (const std::string& event : report.events) {
    if (event.rfind("begin ", 0) == 0) {
      begun.push_back(event.substr(6));
      started_not_reported.insert(event.substr(6));
      // A begun test holds its place until its result is reported, ignored tests included, so a
      // fifth begin without a result in between breaks the limit of 4.
      EXPECT_LE(started_not_reported.size(), kConcurrency);
    } else if (event.rfind("result ", 0) == 0) {
      // `result ` is 7 characters long. In `result t1003 Ignored` the next blank is at 12, so 12 -
      // 7 = 5 characters give `t1003`.
      const std::string name = event.substr(7, event.find(' ', 7) - 7);
      // Erasing gives 0 for a result without a begin and for a second result of the same test.
      EXPECT_EQ(started_not_reported.erase(name), 1u) << event;
      const bool ignored =
          table[static_cast<std::size_t>(std::stoi(name.substr(1)) - 1000)].desc.ignore;
      // Each test prints its thread's name, so equal names show that the worker was renamed for
      // this test and that its output did not land in another test's capture.
      EXPECT_EQ(event, ignored ? "result " + name + " Ignored"
                               : "result " + name + " Passed [" + name + "]");
      ++results;
    }
  }
  // Tests begin in table order, however their results are interleaved.
  EXPECT_EQ(begun, names);
  EXPECT_EQ(results, names.size());
  EXPECT_TRUE(started_not_reported.empty());
  EXPECT_EQ(report.events.back(), "end");
}

// The helper is started without a name and must show as `<unnamed>` rather than take over the
// test's name. The join keeps its output inside this test's capture.
void names_itself_here_and_in_a_started_thread() {
  std::cout << current_thread_name();
  Result<Thread> helper = spawn_thread("", [] { std::cout << "+" << current_thread_name(); });
  if (helper) {
    (void)helper->join();
  }
}

TEST(RunTests, ReusedWorkersCarryEachTestsNameAndCapture) {
  static constexpr std::array kTable{test("a", &names_itself_here_and_in_a_started_thread),
                                     test("b", &names_itself_here_and_in_a_started_thread),
                                     test("c", &names_itself_here_and_in_a_started_thread)};
  RecordingReport report;
  int started = 0;
  DriverOptions options;
  options.start_worker = [&](const std::string& name, std::function<void()> body) {
    ++started;
    return spawn_thread(name, std::move(body));
  };
  ASSERT_TRUE(run_tests(serial(), kTable, 1, report, options));
  // One start serves all three tests, so the names b and c in the events below come from renaming
  // the worker that was started for a.
  EXPECT_EQ(started, 1);
  EXPECT_EQ(report.events,
            (std::vector<std::string>{"run 3", "begin a", "result a Passed [a+<unnamed>]",
                                      "begin b", "result b Passed [b+<unnamed>]", "begin c",
                                      "result c Passed [c+<unnamed>]", "end"}));
}

// Each run's gate is left alive: the abandoned test may still wait on it after the run.
std::atomic<Gate*> abandoned_gate{nullptr};

// The result of the wait is dropped because the run has given this test up and no longer reports
// it.
void waits_for_abandoned_gate() {
  (void)abandoned_gate.load()->wait();
}

TEST(RunTests, FailFastInParallelAbandonsRunningTests) {
  static constexpr std::array kTable{test("a_slow", &waits_for_abandoned_gate),
                                     test("b_fails", &fails), test("c_never", &passes)};
  Gate& gate = *new Gate;
  abandoned_gate = &gate;
  RunSettings settings;
  settings.fail_fast = true;
  RecordingReport report;
  Result<bool> verdict = run_tests(settings, kTable, 2, report);
  // Opened only after run_tests has returned, so the abandoned worker can leave its wait without
  // using up the full ten seconds.
  gate.release();
  ASSERT_TRUE(verdict);
  EXPECT_FALSE(*verdict);
  // The run line, two begins, the failure and the end. The slow test has a begin but no result,
  // and c_never was not begun.
  ASSERT_EQ(report.events.size(), 5u);
  EXPECT_EQ(report.events[3].substr(0, 21), "result b_fails Failed");
  EXPECT_EQ(report.events[4], "end");
}

// Prints `ran` only if iter called the closure at least once, so the captured output shows that
// the measured code was executed.
void bench_counts(Bencher& bencher) {
  int sum = 0;
  bencher.iter([&] { sum += 1; });
  std::cout << (sum > 0 ? "ran" : "idle");
}

TEST(RunTests, BenchmarksRunAfterTestsOrOnceAsTests) {
  static constexpr std::array kTable{bench("a_bench", &bench_counts), test("b_test", &passes)};
  {
    SCOPED_TRACE("as tests");
    RecordingReport report;
    ASSERT_TRUE(run_tests(serial(), kTable, 1, report));
    // Without run_benchmarks the benchmark is treated as a test: it keeps its place in the table
    // and is reported as passed.
    EXPECT_EQ(report.events[2], "result a_bench Passed [ran]");
  }
  {
    SCOPED_TRACE("--bench");
    RunSettings settings = serial();
    settings.run_benchmarks = true;
    settings.run_tests = false;
    RecordingReport report;
    ASSERT_TRUE(run_tests(settings, kTable, 1, report));
    // With tests switched off, b_test is still counted and reported, but as ignored. The benchmark
    // comes after it although it stands first in the table.
    EXPECT_EQ(report.events, (std::vector<std::string>{"run 2", "begin b_test",
                                                       "result b_test Ignored", "begin a_bench",
                                                       "result a_bench Benchmarked [ran]", "end"}));
    EXPECT_EQ(report.final_tally.measured, 1u);
    EXPECT_EQ(report.final_tally.ignored, 1u);
  }
}

TEST(RunTests, TimesTestsOnlyWithTimeLimits) {
  static constexpr std::array kTable{test("a", &passes).kind(TestKind::Unit)};
  RunSettings settings = serial();
  TimeLimits limits;
  limits.fail_on_excess = true;
  // Both limits are zero, so even a test that does nothing exceeds them, and fail_on_excess turns
  // that into a failing result.
  limits.unit = {Duration{}, Duration{}};
  settings.time_limits = limits;
  RecordingReport report;
  ASSERT_TRUE(run_tests(settings, kTable, 1, report));
  EXPECT_EQ(report.events[2], "result a TimeLimitExceeded timed");
}

TEST(RunTests, StopsAtTheFirstOutputError) {
  static constexpr std::array kTable{test("a", &passes), test("b", &passes)};
  RecordingReport report;
  // Lets through the run line and both events of a, so the begin of b is the first call to fail.
  report.fail_after = 3;
  Result<bool> verdict = run_tests(serial(), kTable, 1, report);
  ASSERT_FALSE(verdict);
  EXPECT_EQ(verdict.error(), std::errc::broken_pipe);
  EXPECT_EQ(report.events.size(), 3u);
}

TEST(LogFile, RecordsRunsAndListings) {
  using fixture::read_file;
  static constexpr std::array kTable{test("a", &passes), test("b", &fails).ignore("why"),
                                     test("c", &passes).should_panic(), bench("d", &bench_counts)};
  const fixture::TempDir dir;
  const std::filesystem::path path = dir.path() / "driver_log";
  RunSettings settings = serial();
  settings.logfile = path.string();
  {
    RecordingReport report;
    ASSERT_TRUE(run_tests(settings, kTable, 1, report));
    // Each line holds the outcome and then the name, with the reason for ignoring or the failure
    // message in between. The benchmark ran as a test and is logged as ok.
    EXPECT_EQ(read_file(path),
              "ok a\nignored: why b\nfailed: test did not panic as expected c\nok d\n");
  }
  {
    RecordingReport report;
    // False is the good case here, since an error code converts to true when it holds an error. A
    // Result, as below, converts to true on success.
    EXPECT_FALSE(list_tests(settings, kTable, report));
    // The listing went to the same path, and the lines of the run before it are gone: creating the
    // log replaces the old content.
    EXPECT_EQ(read_file(path), "test a\ntest b\ntest c\nbenchmark d\n");
  }
  // The directory `missing` does not exist and is not created, so opening the log fails before the
  // report receives its first call.
  settings.logfile = (path / "missing" / "log").string();
  RecordingReport report;
  EXPECT_FALSE(run_tests(settings, kTable, 1, report));
  EXPECT_TRUE(report.events.empty());
}

TEST(ListTests, ListsTheSelectionWithKindWordsAndCounts) {
  static constexpr std::array kTable{test("a", &passes), test("b", &passes).ignore(),
                                     bench("c", &bench_counts)};
  RunSettings settings;
  settings.run_benchmarks = true;
  RecordingReport report;
  EXPECT_FALSE(list_tests(settings, kTable, report));
  EXPECT_EQ(report.events,
            (std::vector<std::string>{"listing", "listed a test", "listed b test ignored",
                                      "listed c benchmark", "listing end"}));
  // The ignored test counts both as a test and as ignored, so the three counts add up to more than
  // the three entries.
  EXPECT_EQ(report.listing.tests, 2u);
  EXPECT_EQ(report.listing.benchmarks, 1u);
  EXPECT_EQ(report.listing.ignored, 1u);
}

TEST(Concurrency, PrefersTheOptionThenTheVariableThenTheProcessors) {
  // Answers with the same value whatever variable is asked for; nullopt stands for a variable that
  // is not set.
  auto env_with = [](const std::optional<std::string>& value) {
    return [value](std::string_view) { return value; };
  };
  RunSettings settings;
  settings.test_threads = 3;
  EXPECT_EQ(concurrency(settings, env_with("5")), 3u);
  settings.test_threads.reset();
  EXPECT_EQ(concurrency(settings, env_with("5")), 5u);
  EXPECT_EQ(concurrency(settings, env_with("+2")), 2u);
  // The processor count depends on the machine, so only the lower bound can be checked.
  EXPECT_GE(concurrency(settings, env_with(std::nullopt)), 1u);
}

TEST(ConcurrencyDeathTest, RejectsInvalidThreadVariables) {
  RunSettings settings;
  // `0` parses but is not positive, and the others are not numbers the parser takes. The last one
  // shows that a variable set to nothing is refused rather than treated as unset.
  for (const char* value : {"0", "-1", "x", ""}) {
    SCOPED_TRACE(value);
    // Runs the call in a child process, since a fatal error ends the program. The expected text is
    // matched as a regular expression, so a value with special characters, such as `+`, would need
    // escaping.
    EXPECT_EXIT(
        concurrency(settings,
                    [value](std::string_view) { return std::optional<std::string>(value); }),
        ::testing::ExitedWithCode(101),
        "TEST_THREADS is `" + std::string(value) + "`, should be a positive integer.");
  }
}

}  // namespace
}  // namespace harness
