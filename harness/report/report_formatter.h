#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/base/duration.h"
#include "harness/base/result.h"
#include "harness/runtime/bencher.h"
#include "harness/runtime/test_table.h"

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

// One report format. The driver calls the operations from its own thread, in the order
// listing_begin, test_listed..., listing_end, or run_begin, (test_begin, test_slow?,
// test_result)..., run_end. Each returns the output error that stopped it; none throws.
class ReportFormatter {
 public:
  virtual ~ReportFormatter() = default;

  [[nodiscard]] virtual std::error_code on_listing_begin() = 0;
  // kind_word is "test" or "benchmark".
  [[nodiscard]] virtual std::error_code on_test_listed(const TestDescription& desc,
                                                       std::string_view kind_word) = 0;
  [[nodiscard]] virtual std::error_code on_listing_end(const ListingTally& tally) = 0;
  // shuffle_seed is present only when the run is shuffled.
  [[nodiscard]] virtual std::error_code on_run_begin(std::size_t test_count,
                                                     std::optional<std::uint64_t> shuffle_seed) = 0;
  [[nodiscard]] virtual std::error_code on_test_begin(const TestDescription& desc) = 0;
  [[nodiscard]] virtual std::error_code on_test_slow(const TestDescription& desc) = 0;
  // The tally is not yet updated for this result.
  [[nodiscard]] virtual std::error_code on_test_result(const TestDescription& desc,
                                                       const TestResult& result,
                                                       const std::optional<Duration>& exec_time,
                                                       std::string_view captured_output,
                                                       const RunTally& tally) = 0;
  // True when the tally's failed counter is 0.
  [[nodiscard]] virtual Result<bool> on_run_end(const RunTally& tally) = 0;
};

}  // namespace harness
