#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "harness/base/duration.h"
#include "harness/cli/run_settings.h"
#include "harness/report/report_formatter.h"
#include "harness/terminal/color_terminal.h"

namespace harness {

// The default console report: one line per test and a summary. Also the lister for the pretty
// and JUnit formats (built with colour off, not multithreaded, without time limits). Writes
// through `out`, which it does not own, flushing after every piece.
class PrettyReport final : public ReportFormatter {
 public:
  // time_limits, when present, adds each test's time to its line, coloured by the kind's limits.
  PrettyReport(ColorTerminal& out, bool use_color, bool multithreaded,
               std::optional<TimeLimits> time_limits);

  [[nodiscard]] std::error_code on_listing_begin() override;
  [[nodiscard]] std::error_code on_test_listed(const TestDescription& desc,
                                               std::string_view kind_word) override;
  [[nodiscard]] std::error_code on_listing_end(const ListingTally& tally) override;
  [[nodiscard]] std::error_code on_run_begin(std::size_t test_count,
                                             std::optional<std::uint64_t> shuffle_seed) override;
  [[nodiscard]] std::error_code on_test_begin(const TestDescription& desc) override;
  [[nodiscard]] std::error_code on_test_slow(const TestDescription& desc) override;
  [[nodiscard]] std::error_code on_test_result(const TestDescription& desc,
                                               const TestResult& result,
                                               const std::optional<Duration>& exec_time,
                                               std::string_view captured_output,
                                               const RunTally& tally) override;
  [[nodiscard]] Result<bool> on_run_end(const RunTally& tally) override;

 private:
  [[nodiscard]] std::error_code write_result_line(ColorTerminal& out, const TestDescription& desc,
                                                  const TestResult& result,
                                                  const std::optional<Duration>& exec_time);
  [[nodiscard]] std::error_code write_time(ColorTerminal& out, const TestDescription& desc,
                                           Duration time);

  ColorTerminal& out_;
  bool use_color_;
  bool multithreaded_;
  std::optional<TimeLimits> time_limits_;
};

}  // namespace harness
