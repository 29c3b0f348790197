#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/base/duration.h"
#include "harness/report/report_formatter.h"
#include "harness/terminal/color_terminal.h"

namespace harness {

// The JSON event stream: one line per event, written whole with one write_all and flushed as
// it happens, in listing and in run mode. Never asks for a colour. Does not own `out`.
class JsonReport final : public ReportFormatter {
 public:
  explicit JsonReport(ColorTerminal& out);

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
  [[nodiscard]] std::error_code write_line(std::string line);

  ColorTerminal& out_;
};

// A duration in seconds as the shortest decimal that reads back as the same double: 0, 1.5.
std::string json_seconds(Duration time);

}  // namespace harness
