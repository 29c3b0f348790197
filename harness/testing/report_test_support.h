#pragma once

// Test-only fakes and helpers for the report tests; built into harness_test alone.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/base/duration.h"
#include "harness/records/run_records.h"
#include "harness/report/report_formatter.h"
#include "harness/runtime/test_table.h"
#include "harness/terminal/color_terminal.h"

namespace harness::testing {

// Stores what is written and marks colour calls inline (`<fg 2>ok<reset>`). When fail_at is set,
// the call with that index (counting writes, flushes and colour calls from 0) fails with a
// broken pipe, and every later call is counted as a call after the failure.
class RecordingTerminal final : public ColorTerminal {
 public:
  std::string text;
  std::vector<std::string> writes;
  std::optional<std::size_t> fail_at;
  std::size_t calls = 0;
  std::size_t calls_after_failure = 0;
  // Writes that followed an earlier write with no flush between them.
  std::size_t writes_without_flush = 0;
  bool pending_flush = false;

  std::error_code write_all(std::string_view bytes) override {
    if (std::error_code error = next_call()) {
      return error;
    }
    if (pending_flush) {
      ++writes_without_flush;
    }
    pending_flush = true;
    text += bytes;
    writes.emplace_back(bytes);
    return {};
  }
  std::error_code flush() override {
    if (std::error_code error = next_call()) {
      return error;
    }
    pending_flush = false;
    return {};
  }
  Result<bool> set_foreground(std::uint32_t color) override {
    if (std::error_code error = next_call()) {
      return error;
    }
    text += "<fg " + std::to_string(color) + ">";
    return true;
  }
  Result<bool> reset_colors() override {
    if (std::error_code error = next_call()) {
      return error;
    }
    text += "<reset>";
    return true;
  }

 private:
  std::error_code next_call() {
    const std::size_t index = calls++;
    if (fail_at && index > *fail_at) {
      ++calls_after_failure;
    }
    if (fail_at && index == *fail_at) {
      return std::make_error_code(std::errc::broken_pipe);
    }
    return {};
  }
};

// One event of a scripted run, as the driver would report it.
struct Event {
  enum class Type { Begin, Slow, Result };
  Type type = Type::Begin;
  TestDescription desc;
  TestResult result;
  std::optional<Duration> time;
  std::string output;
};

inline Event begin(const TestDescription& desc) {
  return {Event::Type::Begin, desc, {}, {}, {}};
}
inline Event slow(const TestDescription& desc) {
  return {Event::Type::Slow, desc, {}, {}, {}};
}
inline Event result(const TestDescription& desc, TestResult outcome,
                    std::optional<Duration> time = {}, std::string output = {}) {
  return {Event::Type::Result, desc, std::move(outcome), time, std::move(output)};
}
// begin then result, the common pair.
inline std::vector<Event> ran(const TestDescription& desc, TestResult outcome,
                              std::optional<Duration> time = {}, std::string output = {}) {
  return {begin(desc), result(desc, std::move(outcome), time, std::move(output))};
}

// The settings of a scripted run besides its events.
struct RunScript {
  std::size_t test_count = 0;
  std::optional<std::uint64_t> shuffle_seed;
  std::size_t filtered_out = 0;
  bool show_output = false;
  Duration suite_time = Duration::from_millis(1500);
  std::vector<Event> events;
};

// Drives the report through the script and keeps the tally the way the driver does. Returns the
// first error, or the value of on_run_end.
inline Result<bool> run_script(ReportFormatter& report, const RunScript& script) {
  RunTally tally;
  tally.total = script.test_count;
  tally.filtered_out = script.filtered_out;
  tally.show_output = script.show_output;
  if (std::error_code error = report.on_run_begin(script.test_count, script.shuffle_seed)) {
    return error;
  }
  for (const Event& event : script.events) {
    std::error_code error;
    switch (event.type) {
      case Event::Type::Begin:
        error = report.on_test_begin(event.desc);
        break;
      case Event::Type::Slow:
        error = report.on_test_slow(event.desc);
        break;
      case Event::Type::Result:
        error = report.on_test_result(event.desc, event.result, event.time, event.output, tally);
        break;
    }
    if (error) {
      return error;
    }
    if (event.type != Event::Type::Result) {
      continue;
    }
    record_result(tally, event.desc, event.result, event.output);
  }
  tally.suite_time = script.suite_time;
  return report.on_run_end(tally);
}

// Lists the tests the way the driver does; returns the first error.
inline std::error_code list_script(ReportFormatter& report, std::span<const TestDescription> tests,
                                   std::span<const TestDescription> benchmarks = {}) {
  ListingTally tally;
  if (std::error_code error = report.on_listing_begin()) {
    return error;
  }
  const auto list = [&](std::span<const TestDescription> descs, std::string_view word,
                        std::size_t& count) -> std::error_code {
    for (const TestDescription& desc : descs) {
      ++count;
      if (desc.ignore) {
        ++tally.ignored;
      }
      if (std::error_code error = report.on_test_listed(desc, word)) {
        return error;
      }
    }
    return {};
  };
  if (std::error_code error = list(tests, "test", tally.tests)) {
    return error;
  }
  if (std::error_code error = list(benchmarks, "benchmark", tally.benchmarks)) {
    return error;
  }
  return report.on_listing_end(tally);
}

// A test of the given kind with otherwise default fields.
inline TestDescription named(std::string_view name, TestKind kind = TestKind::Integration) {
  TestDescription desc;
  desc.name = name;
  desc.kind = kind;
  return desc;
}

// Makes every call of the script's run fail in turn, one per attempt, and expects the run to
// stop at that call with its error. make_report(terminal) builds a fresh report.
template <class MakeReport, class Drive>
void expect_each_failure_stops(MakeReport make_report, Drive drive) {
  RecordingTerminal clean;
  {
    auto report = make_report(clean);
    ASSERT_FALSE(drive(*report));
  }
  ASSERT_GT(clean.calls, 0u);
  for (std::size_t i = 0; i < clean.calls; ++i) {
    SCOPED_TRACE("failing call " + std::to_string(i));
    RecordingTerminal terminal;
    terminal.fail_at = i;
    auto report = make_report(terminal);
    EXPECT_EQ(drive(*report), std::make_error_code(std::errc::broken_pipe));
    EXPECT_EQ(terminal.calls, i + 1);
    EXPECT_EQ(terminal.calls_after_failure, 0u);
  }
}

// The error of a scripted run or listing, empty when it succeeded.
inline std::error_code error_of(const Result<bool>& outcome) {
  return outcome.error();
}
inline std::error_code error_of(std::error_code error) {
  return error;
}

}  // namespace harness::testing
