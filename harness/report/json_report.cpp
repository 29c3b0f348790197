/*
 * Turns the callbacks of a listing or a test run into JSON objects, one per line, on the terminal
 * passed to the constructor. Each callback builds its whole object as a string and passes it to
 * write_line, whose error goes straight back to the caller. Nothing is kept between callbacks, so
 * the totals in the closing lines come from the tally handed in.
 */
#include "harness/report/json_report.h"

#include <utility>

#include "harness/base/text.h"
#include "harness/report/report_text.h"

namespace harness {
namespace {

// Yields a complete string literal, so callers must not add quotes around it.
std::string json_quoted(std::string_view text) {
  return "\"" + json_escape(text) + "\"";
}

}  // namespace

// The value passes through a double and is printed without an exponent: 1500 ms gives 1.5 and 1 ns
// gives 0.000000001.
std::string json_seconds(Duration time) {
  return plain_decimal(time.as_secs_f64());
}

JsonReport::JsonReport(ColorTerminal& out) : out_(out) {}

// Takes the line by value so that the line feed can be appended in place. After a failed write the
// flush is skipped.
std::error_code JsonReport::write_line(std::string line) {
  line += "\n";
  if (std::error_code error = out_.write_all(line)) {
    return error;
  }
  // A reader follows the stream while tests run, so no line waits in a buffer.
  return out_.flush();
}

std::error_code JsonReport::on_listing_begin() {
  return write_line(R"({ "type": "suite", "event": "discovery" })");
}

std::error_code JsonReport::on_test_listed(const TestDescription& desc,
                                           std::string_view kind_word) {
  // The key set is the same for each listed test: without an ignore message the key stays, with an
  // empty string.
  return write_line(
      R"({ "type": )" + json_quoted(kind_word) + R"(, "event": "discovered", "name": )" +
      json_quoted(desc.name) + R"(, "ignore": )" + (desc.ignore ? "true" : "false") +
      R"(, "ignore_message": )" + json_quoted(desc.ignore_message.value_or("")) +
      R"(, "source_path": )" + json_quoted(desc.source_file) + R"(, "start_line": )" +
      std::to_string(desc.start_line) + R"(, "start_col": )" + std::to_string(desc.start_column) +
      R"(, "end_line": )" + std::to_string(desc.end_line) + R"(, "end_col": )" +
      std::to_string(desc.end_column) + " }");
}

std::error_code JsonReport::on_listing_end(const ListingTally& tally) {
  // The total is added up here, and ignored tests are not added to it: 2 tests and 1 benchmark
  // give 3, however many are ignored.
  return write_line(R"({ "type": "suite", "event": "completed", "tests": )" +
                    std::to_string(tally.tests) + R"(, "benchmarks": )" +
                    std::to_string(tally.benchmarks) + R"(, "total": )" +
                    std::to_string(tally.tests + tally.benchmarks) + R"(, "ignored": )" +
                    std::to_string(tally.ignored) + " }");
}

std::error_code JsonReport::on_run_begin(std::size_t test_count,
                                         std::optional<std::uint64_t> shuffle_seed) {
  // The fragment brings its own leading comma, so leaving it empty keeps the object valid.
  std::string seed;
  if (shuffle_seed) {
    seed = R"(, "shuffle_seed": )" + std::to_string(*shuffle_seed);
  }
  return write_line(R"({ "type": "suite", "event": "started", "test_count": )" +
                    std::to_string(test_count) + seed + " }");
}

std::error_code JsonReport::on_test_begin(const TestDescription& desc) {
  return write_line(R"({ "type": "test", "event": "started", "name": )" + json_quoted(desc.name) +
                    " }");
}

std::error_code JsonReport::on_test_slow(const TestDescription& desc) {
  return write_line(R"({ "type": "test", "event": "timeout", "name": )" + json_quoted(desc.name) +
                    " }");
}

std::error_code JsonReport::on_test_result(const TestDescription& desc, const TestResult& result,
                                           const std::optional<Duration>& exec_time,
                                           std::string_view captured_output,
                                           const RunTally& tally) {
  // Benchmarks have a line shape of their own and return early, without exec_time or captured
  // output.
  if (result.kind == ResultKind::Benchmarked) {
    const BenchSummary& bench = result.bench;
    std::string throughput;
    if (bench.mib_per_second != 0) {
      throughput = R"(, "mib_per_second": )" + std::to_string(bench.mib_per_second);
    }
    // The deviation is the full spread: a minimum of 95 and a maximum of 105.5 give 10.5.
    return write_line(R"({ "type": "bench", "name": )" + json_quoted(desc.name) +
                      R"(, "median": )" + plain_decimal(bench.median) + R"(, "deviation": )" +
                      plain_decimal(bench.max - bench.min) + throughput + " }");
  }
  std::string_view event;
  std::string extra;
  switch (result.kind) {
    case ResultKind::Passed:
      event = "ok";
      break;
    case ResultKind::Failed:
      event = "failed";
      break;
    case ResultKind::FailedWithMessage:
      event = "failed";
      extra = R"(, "message": )" + json_quoted(result.message);
      break;
    case ResultKind::TimeLimitExceeded:
      event = "failed";
      extra = R"(, "reason": "time limit exceeded")";
      break;
    // The reason comes from the description, not from the result, and without one the key is left
    // out.
    case ResultKind::Ignored:
      event = "ignored";
      if (desc.ignore_message) {
        extra = R"(, "message": )" + json_quoted(*desc.ignore_message);
      }
      break;
    case ResultKind::Benchmarked:
      break;
  }
  std::string exec;
  if (exec_time) {
    exec = R"(, "exec_time": )" + json_seconds(*exec_time);
  }
  std::string stdout_text;
  // A passed test shows its output only on request, any other kind whenever there is some. The
  // bytes may not be UTF-8, so they are decoded before quoting.
  if (!captured_output.empty() && (tally.show_output || result.kind != ResultKind::Passed)) {
    stdout_text = R"(, "stdout": )" + json_quoted(decode_utf8_lossy(captured_output));
  }
  return write_line(R"({ "type": "test", "name": )" + json_quoted(desc.name) + R"(, "event": ")" +
                    std::string(event) + "\"" + exec + stdout_text + extra + " }");
}

Result<bool> JsonReport::on_run_end(const RunTally& tally) {
  // Only failures count, so a run without tests is ok.
  const bool ok = tally.failed == 0;
  const std::string line =
      R"({ "type": "suite", "event": )" + std::string(ok ? "\"ok\"" : "\"failed\"") +
      R"(, "passed": )" + std::to_string(tally.passed) + R"(, "failed": )" +
      std::to_string(tally.failed) + R"(, "ignored": )" + std::to_string(tally.ignored) +
      R"(, "measured": )" + std::to_string(tally.measured) + R"(, "filtered_out": )" +
      std::to_string(tally.filtered_out) + R"(, "exec_time": )" + json_seconds(tally.suite_time) +
      " }";
  // A write error takes the place of the verdict.
  if (std::error_code error = write_line(line)) {
    return error;
  }
  return ok;
}

}  // namespace harness
