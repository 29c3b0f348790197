// Runs whose report writes through a BatchingOutput, as a run on standard output does when that
// is not a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "harness/driver/batching_output.h"
#include "harness/driver/driver.h"
#include "harness/runtime/failure.h"
#include "harness/testing/eventually.h"
#include "harness/testing/text_lines.h"

namespace harness {
namespace {

// What reached the stream so far, shared with the test bodies of a run of one test at a time,
// which check that their own "begin" line came before them.
class SharedStream final : public OutputStream {
 public:
  // The write with this index (from 0) fails with a broken pipe.
  std::optional<std::size_t> fail_at;

  std::error_code write_all(std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    if (fail_at && writes_ == *fail_at) {
      return std::make_error_code(std::errc::broken_pipe);
    }
    ++writes_;
    text_ += bytes;
    return {};
  }
  std::error_code flush() override { return {}; }

  std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }
  std::size_t writes() const {
    const std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::size_t writes_ = 0;
};

// Writes each event as one line through the stream, as the reports do.
class LineReport final : public ReportFormatter {
 public:
  explicit LineReport(OutputStream& out) : out_(out) {}

  std::error_code on_listing_begin() override { return {}; }
  std::error_code on_test_listed(const TestDescription&, std::string_view) override { return {}; }
  std::error_code on_listing_end(const ListingTally&) override { return {}; }
  std::error_code on_run_begin(std::size_t count, std::optional<std::uint64_t>) override {
    return line("run " + std::to_string(count));
  }
  std::error_code on_test_begin(const TestDescription& desc) override {
    return line("begin " + std::string(desc.name));
  }
  std::error_code on_test_slow(const TestDescription& desc) override {
    return line("slow " + std::string(desc.name));
  }
  std::error_code on_test_result(const TestDescription& desc, const TestResult& result,
                                 const std::optional<Duration>&, std::string_view,
                                 const RunTally&) override {
    return line("result " + std::string(desc.name) +
                (result.kind == ResultKind::Passed ? " ok" : " failed"));
  }
  Result<bool> on_run_end(const RunTally& tally) override {
    if (const std::error_code error = line("end")) {
      return error;
    }
    return tally.failed == 0;
  }

 private:
  std::error_code line(const std::string& text) {
    if (const std::error_code error = out_.write_all(text + "\n")) {
      return error;
    }
    return out_.flush();
  }

  OutputStream& out_;
};

// The stream of the run under way, for the test bodies, and whether the run is one of one test at
// a time.
SharedStream* g_stream = nullptr;
bool g_one_at_a_time = false;

// In a run of one test at a time, passes only when its own "begin" line was written before it ran.
template <int N>
void saw_its_begin_line() {
  const std::string begin = "begin t" + std::to_string(N / 10) + std::to_string(N % 10) + "\n";
  if (g_one_at_a_time && g_stream->text().find(begin) == std::string::npos) {
    raise_failure("ran before its begin line was written", {"batched_run_test.cpp", 1, 1});
  }
}

constexpr std::array kTable{
    test("t00", &saw_its_begin_line<0>),  test("t01", &saw_its_begin_line<1>),
    test("t02", &saw_its_begin_line<2>),  test("t03", &saw_its_begin_line<3>),
    test("t04", &saw_its_begin_line<4>),  test("t05", &saw_its_begin_line<5>),
    test("t06", &saw_its_begin_line<6>),  test("t07", &saw_its_begin_line<7>),
    test("t08", &saw_its_begin_line<8>),  test("t09", &saw_its_begin_line<9>),
    test("t10", &saw_its_begin_line<10>), test("t11", &saw_its_begin_line<11>),
};

struct BatchedRun {
  explicit BatchedRun(std::size_t threads) {
    auto owned = std::make_unique<SharedStream>();
    stream = owned.get();
    g_stream = stream;
    g_one_at_a_time = threads == 1;
    output = std::make_unique<BatchingOutput>(std::move(owned));
    report = std::make_unique<LineReport>(*output);
    settings.test_threads = threads;
    options.report_output = output.get();
  }
  Result<bool> run(TestTable table = kTable) {
    return run_tests(settings, table, *settings.test_threads, *report, options);
  }

  SharedStream* stream;
  std::unique_ptr<BatchingOutput> output;
  std::unique_ptr<LineReport> report;
  RunSettings settings;
  DriverOptions options;
};

TEST(BatchedRun, WritesEveryLineOnceInOrderAndEachTestRunsAfterItsBeginLine) {
  struct Case {
    const char* name;
    std::size_t threads;
    bool thread_limit;
  };
  const Case cases[] = {
      {"one at a time", 1, false},
      {"one at a time at a thread limit, on the driving thread", 1, true},
      {"two at a time", 2, false},
      {"four at a time", 4, false},
      {"two at a time at a thread limit", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchedRun run(c.threads);
    if (c.thread_limit) {
      run.options.start_worker = [](const std::string&,
                                    const std::function<void()>&) -> Result<Thread> {
        return std::make_error_code(std::errc::resource_unavailable_try_again);
      };
    }
    const Result<bool> verdict = run.run();
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(*verdict);
    const std::vector<std::string> lines = fixture::complete_lines(run.stream->text());
    ASSERT_EQ(lines.size(), 2 + 2 * kTable.size());
    EXPECT_EQ(lines.front(), "run 12");
    EXPECT_EQ(lines.back(), "end");
    for (const TestEntry& entry : kTable) {
      const std::string name(entry.desc.name);
      const auto begin = std::find(lines.begin(), lines.end(), "begin " + name);
      const auto result = std::find(lines.begin(), lines.end(), "result " + name + " ok");
      EXPECT_LT(begin, result) << name;
    }
    if (c.threads == 1) {
      EXPECT_EQ(lines[1], "begin t00");
      EXPECT_EQ(lines[2], "result t00 ok");
      EXPECT_EQ(lines[3], "begin t01");
    }
  }
}

void does_nothing() {}

// Tests still running when the run ends go on after it, so they touch nothing of the run.
constexpr std::array kPassing{test("p0", &does_nothing), test("p1", &does_nothing),
                              test("p2", &does_nothing), test("p3", &does_nothing),
                              test("p4", &does_nothing), test("p5", &does_nothing)};

TEST(BatchedRun, EndsWithTheFirstFailedWriteAndWritesNothingAfterIt) {
  // The first failed write is the first or the second of the run; how many writes follow depends
  // on how the lines batch.
  for (const std::size_t fail_at : {1, 2}) {
    SCOPED_TRACE("failing write " + std::to_string(fail_at));
    BatchedRun run(2);
    run.stream->fail_at = fail_at;
    const Result<bool> verdict = run.run(kPassing);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error(), std::errc::broken_pipe);
    EXPECT_EQ(run.stream->writes(), fail_at);
  }
}

// Waits (bounded) until the result of the first test reached the stream, while it runs.
void waits_for_the_earlier_result() {
  if (!fixture::eventually(
          [] { return g_stream->text().find("result a ok\n") != std::string::npos; },
          std::chrono::seconds(10))) {
    raise_failure("the earlier result stayed unwritten", {"batched_run_test.cpp", 1, 1});
  }
}

// Output queued while a worker goes on to a long test is still written during that test.
TEST(BatchedRun, AResultReachesTheStreamWhileALaterTestRuns) {
  // The worker that reports a starts c and runs it next, while b holds the other worker: no
  // later pass writes the line that both wait for.
  static constexpr std::array kWaiting{test("a", &saw_its_begin_line<0>),
                                       test("b", &waits_for_the_earlier_result),
                                       test("c", &waits_for_the_earlier_result)};
  for (int round = 0; round < 5; ++round) {
    BatchedRun run(2);
    Result<bool> verdict = run.run(kWaiting);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(*verdict) << run.stream->text();
  }
}

}  // namespace
}  // namespace harness
