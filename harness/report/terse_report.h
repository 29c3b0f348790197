#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "harness/base/duration.h"
#include "harness/report/report_formatter.h"
#include "harness/terminal/color_terminal.h"

namespace harness {

// The quiet console report: one character per result, 87 to a line with a progress count, a
// line of its own per failure, then the summary. Also the terse format's lister (colour off,
// not multithreaded). Writes through `out`, which it does not own, flushing after every piece.
class TerseReport final : public ReportFormatter {
 public:
  TerseReport(ColorTerminal& out, bool use_color, bool multithreaded);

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
  [[nodiscard]] std::error_code write_result_char(std::string_view text, std::uint32_t color);
  [[nodiscard]] std::error_code write_progress();

  ColorTerminal& out_;
  bool use_color_;
  bool multithreaded_;
  std::uint64_t reported_ = 0;
  std::uint64_t column_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace harness
