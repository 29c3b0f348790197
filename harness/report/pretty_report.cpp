/*
 * Prints one console line per test as results arrive, then the output sections and the summary. In
 * a single-threaded run the test's prefix goes out when it starts and the verdict completes the
 * line later; in a multithreaded run both wait for the result. A result line is put together in a
 * gathering terminal and passed on at its end, while the other output goes directly to the shared
 * terminal. The first output error ends the current call and is handed to the caller.
 */
#include "harness/report/pretty_report.h"

#include <string>
#include <utility>

#include "harness/report/console_report_common.h"

namespace harness {

PrettyReport::PrettyReport(ColorTerminal& out, bool use_color, bool multithreaded,
                           std::optional<TimeLimits> time_limits)
    : out_(out), use_color_(use_color), multithreaded_(multithreaded), time_limits_(time_limits) {}

std::error_code PrettyReport::on_listing_begin() {
  return {};
}

std::error_code PrettyReport::on_test_listed(const TestDescription& desc,
                                             std::string_view kind_word) {
  return write_plain(out_, listing_line(desc, kind_word));
}

std::error_code PrettyReport::on_listing_end(const ListingTally& tally) {
  // An empty listing has no lines to set apart, so its count line comes without the blank line
  // before it.
  if (tally.tests + tally.benchmarks != 0) {
    if (std::error_code error = write_plain(out_, "\n")) {
      return error;
    }
  }
  return write_plain(out_, listing_count_line(tally));
}

std::error_code PrettyReport::on_run_begin(std::size_t test_count,
                                           std::optional<std::uint64_t> shuffle_seed) {
  return write_plain(out_, run_header(test_count, shuffle_seed));
}

std::error_code PrettyReport::on_test_begin(const TestDescription& desc) {
  // With several tests in flight, a prefix written now could be followed by another test's result,
  // so write_result_line writes it together with the verdict.
  if (multithreaded_) {
    return {};
  }
  return write_plain(out_, test_prefix(desc));
}

std::error_code PrettyReport::on_test_slow(const TestDescription& desc) {
  return write_plain(out_, long_running_notice(desc));
}

std::error_code PrettyReport::on_test_result(const TestDescription& desc, const TestResult& result,
                                             const std::optional<Duration>& exec_time,
                                             std::string_view /*captured_output*/,
                                             const RunTally& /*tally*/) {
  // The line's pieces go out together: one write and one flush for the line, not one per piece.
  GatheringTerminal line(out_);
  if (std::error_code error = write_result_line(line, desc, result, exec_time)) {
    return error;
  }
  return line.finish();
}

std::error_code PrettyReport::write_result_line(ColorTerminal& out, const TestDescription& desc,
                                                const TestResult& result,
                                                const std::optional<Duration>& exec_time) {
  if (multithreaded_) {
    if (std::error_code error = write_plain(out, test_prefix(desc))) {
      return error;
    }
  }
  // Stays clear unless a write below fails, so one check after the switch covers every case.
  std::error_code error;
  switch (result.kind) {
    case ResultKind::Passed:
      error = write_colored(out, "ok", kGreen, use_color_);
      break;
    case ResultKind::Failed:
    case ResultKind::FailedWithMessage:
      error = write_colored(out, "FAILED", kRed, use_color_);
      break;
    case ResultKind::Ignored:
      error = desc.ignore_message
                  ? write_colored(out, "ignored, " + std::string(*desc.ignore_message), kYellow,
                                  use_color_)
                  : write_colored(out, "ignored", kYellow, use_color_);
      break;
    case ResultKind::TimeLimitExceeded:
      error = write_colored(out, "FAILED (time limit exceeded)", kRed, use_color_);
      break;
    case ResultKind::Benchmarked:
      error = write_colored(out, "bench", kCyan, use_color_);
      if (!error) {
        error = write_plain(out, ": " + bench_summary_text(result.bench));
      }
      break;
  }
  if (error) {
    return error;
  }
  // Both must be present: write_time dereferences time_limits_ unchecked, and without a measured
  // time there is nothing to print.
  if (time_limits_ && exec_time) {
    if (std::error_code time_error = write_time(out, desc, *exec_time)) {
      return time_error;
    }
  }
  return write_plain(out, "\n");
}

std::error_code PrettyReport::write_time(ColorTerminal& out, const TestDescription& desc,
                                         Duration time) {
  const std::string text = " <" + test_time_text(time) + ">";
  const TimeThreshold limits = time_limits_->for_kind(desc.kind);
  // The critical limit is tested first, because a time that reaches it would normally pass the
  // warn test too and come out yellow. Reaching a limit is enough: with warn at 50 and critical at
  // 100, a time of 100 is red, 50 is yellow and 49 is plain.
  if (use_color_ && time >= limits.critical) {
    return write_colored(out, text, kRed, true);
  }
  if (use_color_ && time >= limits.warn) {
    return write_colored(out, text, kYellow, true);
  }
  return write_plain(out, text);
}

Result<bool> PrettyReport::on_run_end(const RunTally& tally) {
  if (tally.show_output) {
    if (std::error_code error = write_results_section(out_, "successes", tally.successes)) {
      return error;
    }
  }
  if (tally.failed > 0) {
    // Each list is checked by itself, so a run whose failures are all of one sort gets no section
    // for the other.
    if (!tally.failures.empty()) {
      if (std::error_code error = write_results_section(out_, "failures", tally.failures)) {
        return error;
      }
    }
    if (!tally.time_failures.empty()) {
      if (std::error_code error =
              write_results_section(out_, "failures (time limit exceeded)", tally.time_failures)) {
        return error;
      }
    }
  }
  if (std::error_code error = write_summary(out_, tally, use_color_)) {
    return error;
  }
  // False is a normal outcome that reports failed tests; an error code means the report could not
  // be written.
  return tally.failed == 0;
}

}  // namespace harness
