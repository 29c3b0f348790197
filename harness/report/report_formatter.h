#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "harness/base/duration.h"
#include "harness/base/result.h"
#include "harness/records/run_records.h"
#include "harness/runtime/test_table.h"

namespace harness {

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
