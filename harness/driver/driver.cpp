/*
 * Turns settings and a test table into one run or one listing, reported step by step through a
 * ReportFormatter. A run opens the log, redirects the streams, selects, announces the run,
 * shuffles, dispatches the tests and then loops over the benchmarks, with every result counted in
 * one tally. An output error at any of these steps is returned at once, so the closing on_run_end
 * or on_listing_end is then not reached.
 */
#include "harness/driver/driver.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "harness/base/text.h"
#include "harness/driver/log_file.h"
#include "harness/driver/selection.h"
#include "harness/driver/test_dispatch.h"
#include "harness/driver/test_runner.h"
#include "harness/platform/usable_processors.h"
#include "harness/runtime/capture.h"
#include "harness/runtime/failure.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

// "+4" counts as 4; signs, blanks and anything but digits do not parse.
std::optional<std::size_t> parse_positive(std::string_view text) {
  const ParsedDecimal parsed = parse_decimal(text);
  // Zero parses but is no usable thread count. The upper bound is checked before the cast: with a
  // 32-bit size_t, 4294967296 would otherwise turn into 0.
  if (parsed.error != DecimalError::None || parsed.value == 0 || parsed.value > SIZE_MAX) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(parsed.value);
}

// An empty optional is a success and means that no log was asked for; an error means that the log
// asked for could not be created.
Result<std::optional<LogFile>> open_log(const RunSettings& settings) {
  if (!settings.logfile) {
    return std::optional<LogFile>();
  }
  Result<LogFile> log = LogFile::create(*settings.logfile);
  if (!log) {
    return log.error();
  }
  return std::optional<LogFile>(std::move(log).value());
}

}  // namespace

std::size_t concurrency(const RunSettings& settings, const Environment& env) {
  // The setting wins without a look at the environment, so a malformed TEST_THREADS is fatal only
  // when the setting is absent.
  if (settings.test_threads) {
    return *settings.test_threads;
  }
  if (const std::optional<std::string> value = env("TEST_THREADS")) {
    const std::optional<std::size_t> threads = parse_positive(*value);
    if (!threads) {
      fatal("TEST_THREADS is `" + *value + "`, should be a positive integer.");
    }
    return *threads;
  }
  return usable_processors();
}

Result<bool> run_tests(const RunSettings& settings, TestTable table, std::size_t concurrency,
                       ReportFormatter& report, const DriverOptions& options) {
  // Opened before anything is reported, so a path that cannot be created ends the run without a
  // single report event.
  Result<std::optional<LogFile>> log = open_log(settings);
  if (!log) {
    return log.error();
  }
  if (!settings.no_capture) {
    route_streams_to_captures();
  }
  const Clock::time_point suite_start = Clock::now();
  Selection selection = select_tests(settings, table);
  RunTally tally;
  tally.total = selection.total();
  tally.filtered_out = selection.filtered_out;
  tally.show_output = settings.show_output;
  // Most tests pass; room for all of them up front spares copying the list as it grows.
  tally.successes.reserve(selection.tests.size());
  // Taken once for both the header and the shuffle, so the reported number is the one that ordered
  // the tests. Benchmarks keep their selected order.
  const std::optional<std::uint64_t> seed = shuffle_seed(settings);
  if (const std::error_code error = report.on_run_begin(selection.total(), seed)) {
    return error;
  }
  if (seed) {
    shuffle_tests(selection.tests, *seed);
  }
  const auto shared_settings = std::make_shared<const RunSettings>(settings);
  RunRecord record{report, *log, tally};
  Result<bool> stopped = dispatch_tests(selection.tests, std::max<std::size_t>(concurrency, 1),
                                        shared_settings, record, options);
  if (!stopped) {
    return stopped.error();
  }
  // A run that stopped early skips the benchmarks but still reaches on_run_end, with the results
  // gathered so far.
  if (!*stopped) {
    // Benchmarks run alone, after the tests, on this thread.
    for (const TestEntry& entry : selection.benchmarks) {
      if (const std::error_code error = report.on_test_begin(entry.desc)) {
        return error;
      }
      CompletedTest done = run_benchmark(entry, settings);
      if (const std::error_code error = report_completed(record, done)) {
        return error;
      }
    }
  }
  tally.suite_time = Duration::from_chrono(Clock::now() - suite_start);
  return report.on_run_end(tally);
}

std::error_code list_tests(const RunSettings& settings, TestTable table, ReportFormatter& report) {
  Result<std::optional<LogFile>> log = open_log(settings);
  if (!log) {
    return log.error();
  }
  if (const std::error_code error = report.on_listing_begin()) {
    return error;
  }
  ListingTally tally;
  for (const TestEntry& entry : select_tests(settings, table, /*for_listing=*/true).tests) {
    const std::string_view kind_word = entry.is_benchmark() ? "benchmark" : "test";
    // The conditional picks the counter itself, so the increment lands in the tally. An ignored
    // entry counts here and again in `ignored`.
    ++(entry.is_benchmark() ? tally.benchmarks : tally.tests);
    if (entry.desc.ignore) {
      ++tally.ignored;
    }
    if (const std::error_code error = report.on_test_listed(entry.desc, kind_word)) {
      return error;
    }
    if (*log) {
      const std::string line = std::string(kind_word) + " " + std::string(entry.desc.name) + "\n";
      if (const std::error_code error = (*log)->write(line)) {
        return error;
      }
    }
  }
  return report.on_listing_end(tally);
}

}  // namespace harness
