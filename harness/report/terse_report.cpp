/*
 * Prints a compact progress report: a single character for a passed or ignored test, and a whole
 * line for a failure or a benchmark. The progress count sets reported_ against total_, which
 * on_run_begin stores, so that call must come before the results. column_ counts the characters in
 * the current row and returns to 0 when write_progress ends it. The run closes with the output
 * sections and the summary.
 */
#include "harness/report/terse_report.h"

#include <string>

#include "harness/report/console_report_common.h"

namespace harness {
namespace {

constexpr std::uint64_t kLineWidth = 88;

}  // namespace

TerseReport::TerseReport(ColorTerminal& out, bool use_color, bool multithreaded)
    : out_(out), use_color_(use_color), multithreaded_(multithreaded) {}

std::error_code TerseReport::on_listing_begin() {
  return {};
}

std::error_code TerseReport::on_test_listed(const TestDescription& desc,
                                            std::string_view kind_word) {
  return write_plain(out_, listing_line(desc, kind_word));
}

std::error_code TerseReport::on_listing_end(const ListingTally& /*tally*/) {
  return {};
}

std::error_code TerseReport::on_run_begin(std::size_t test_count,
                                          std::optional<std::uint64_t> shuffle_seed) {
  total_ = test_count;
  return write_plain(out_, run_header(test_count, shuffle_seed));
}

std::error_code TerseReport::on_test_begin(const TestDescription& /*desc*/) {
  return {};
}

std::error_code TerseReport::on_test_slow(const TestDescription& desc) {
  return write_plain(out_, long_running_notice(desc));
}

std::error_code TerseReport::on_test_result(const TestDescription& desc, const TestResult& result,
                                            const std::optional<Duration>& /*exec_time*/,
                                            std::string_view /*captured_output*/,
                                            const RunTally& /*tally*/) {
  switch (result.kind) {
    case ResultKind::Passed:
      return write_result_char(".", kGreen);
    case ResultKind::Ignored:
      return write_result_char("i", kYellow);
    case ResultKind::Failed:
    case ResultKind::FailedWithMessage:
    case ResultKind::TimeLimitExceeded:
      // Ends a part-filled row so that the failure starts on a line of its own; at column 0 there
      // is no row to end. The failure is counted only afterwards: three passes and then a failure
      // out of 10 tests print 3/10 after the dots, then the failure line, and leave reported_ at
      // 4.
      if (column_ != 0) {
        if (std::error_code error = write_progress()) {
          return error;
        }
      }
      ++reported_;
      if (std::error_code error = write_plain(out_, std::string(desc.name) + " --- ")) {
        return error;
      }
      if (std::error_code error = write_colored(out_, "FAILED", kRed, use_color_)) {
        return error;
      }
      return write_plain(out_, "\n");
    case ResultKind::Benchmarked:
      if (multithreaded_) {
        if (std::error_code error = write_plain(out_, test_prefix(desc))) {
          return error;
        }
      }
      if (std::error_code error = write_colored(out_, "bench", kCyan, use_color_)) {
        return error;
      }
      return write_plain(out_, ": " + bench_summary_text(result.bench) + "\n");
  }
  return {};
}

std::error_code TerseReport::write_result_char(std::string_view text, std::uint32_t color) {
  if (std::error_code error = write_colored(out_, text, color, use_color_)) {
    return error;
  }
  ++reported_;
  ++column_;
  // column_ restarts at 0 after each progress count, so this holds once 87 characters are out: 87
  // % 88 is 87. With 200 tests that all pass, the first row ends in 87/200 and the second in
  // 174/200.
  if (column_ % kLineWidth == kLineWidth - 1) {
    return write_progress();
  }
  return {};
}

std::error_code TerseReport::write_progress() {
  column_ = 0;
  return write_plain(out_, " " + std::to_string(reported_) + "/" + std::to_string(total_) + "\n");
}

Result<bool> TerseReport::on_run_end(const RunTally& tally) {
  if (tally.show_output) {
    if (std::error_code error = write_results_section(out_, "successes", tally.successes)) {
      return error;
    }
  }
  if (tally.failed > 0) {
    if (std::error_code error = write_results_section(out_, "failures", tally.failures)) {
      return error;
    }
  }
  if (std::error_code error = write_summary(out_, tally, use_color_)) {
    return error;
  }
  // When the run's only test was ignored with a message, the reason is spelled out after the
  // summary, since its progress row shows just an i. The size check must stay ahead of front(),
  // which needs a non-empty list.
  if (total_ == 1 && tally.ignores.size() == 1 && tally.ignores.front().first.ignore_message) {
    const TestDescription& desc = tally.ignores.front().first;
    const std::string text = "test: " + std::string(desc.name) +
                             ", ignore_message: " + std::string(*desc.ignore_message) + "\n\n";
    if (std::error_code error = write_plain(out_, text)) {
      return error;
    }
  }
  return tally.failed == 0;
}

}  // namespace harness
