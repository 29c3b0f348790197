#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/base/duration.h"
#include "harness/runtime/bencher.h"
#include "harness/runtime/test_table.h"

// What a run or a listing records: the outcome of each test and the counts and lists that the
// reports read. The driver fills them in; the reports only read them.
namespace harness {

enum class ResultKind {
  Passed,
  Failed,
  FailedWithMessage,
  Ignored,
  Benchmarked,
  TimeLimitExceeded
};

// The outcome of one test. `message` belongs to FailedWithMessage, `bench` to Benchmarked.
struct TestResult {
  ResultKind kind = ResultKind::Passed;
  std::string message;
  BenchSummary bench;

  static TestResult passed() { return {ResultKind::Passed, {}, {}}; }
  static TestResult failed() { return {ResultKind::Failed, {}, {}}; }
  static TestResult failed_with_message(std::string text) {
    return {ResultKind::FailedWithMessage, std::move(text), {}};
  }
  static TestResult ignored() { return {ResultKind::Ignored, {}, {}}; }
  static TestResult benchmarked(BenchSummary summary) {
    return {ResultKind::Benchmarked, {}, summary};
  }
  static TestResult time_limit_exceeded() { return {ResultKind::TimeLimitExceeded, {}, {}}; }
};

// What a worker hands the driver for one test. `exec_time` is present only with time limits.
struct CompletedTest {
  TestDescription desc;
  TestResult result;
  std::optional<Duration> exec_time;
  std::string stdout_bytes;
};

// A test and its captured output, as the tally's lists keep them.
using TestWithOutput = std::pair<TestDescription, std::string>;

// The state of one run, touched only by the thread driving the run at the time.
struct RunTally {
  std::size_t total = 0;
  std::size_t filtered_out = 0;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  // From just before selection to the end of the last test; set just before on_run_end.
  Duration suite_time;
  std::vector<TestWithOutput> failures;
  std::vector<TestWithOutput> successes;
  std::vector<TestWithOutput> ignores;
  std::vector<TestWithOutput> time_failures;
  bool show_output = false;
};

// The state of one listing.
struct ListingTally {
  std::size_t tests = 0;
  std::size_t benchmarks = 0;
  std::size_t ignored = 0;
};

// Counts one result and files the test with its output in the list the result belongs to.
// A FailedWithMessage result appends "note: {message}" to the output it files.
void record_result(RunTally& tally, const TestDescription& desc, const TestResult& result,
                   std::string captured_output);

}  // namespace harness
