#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "harness/base/duration.h"
#include "harness/report/report_formatter.h"
#include "harness/runtime/test_table.h"
#include "harness/terminal/color_terminal.h"

namespace harness {

// The JUnit XML document, on one line: the declaration at run begin, everything else at run
// end from the results kept meanwhile. Takes no part in listings. Never asks for a colour.
// Does not own `out`.
class JunitReport final : public ReportFormatter {
 public:
  explicit JunitReport(ColorTerminal& out);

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
  // Writes the rest of the document and empties the kept results, also on a write error.
  [[nodiscard]] Result<bool> on_run_end(const RunTally& tally) override;

 private:
  struct StoredResult {
    TestDescription desc;
    TestResult result;
    Duration time;
    std::string output;
  };

  [[nodiscard]] std::error_code write_pieces(const RunTally& tally);
  [[nodiscard]] std::error_code write_test_case(const StoredResult& stored, bool show_output);

  ColorTerminal& out_;
  std::vector<StoredResult> results_;
};

// The JUnit classname and case name of a test.
struct JunitNames {
  std::string class_name;
  std::string name;
};

// Integration and Unknown tests keep their whole name under a fixed class; a Unit test is split
// at its last "::" (class "root" without one); a Doc test at " - " (class "doc" with the whole
// name when it does not split into exactly two parts).
JunitNames split_class_name(const TestDescription& desc);

// Captured output as CDATA sections with each line feed as "&#xA;" between them. Decodes the
// bytes as UTF-8 and writes every invalid sequence and every character XML forbids as U+FFFD.
std::string to_cdata(std::string_view bytes);

// An attribute value with &, <, " and line feed escaped. Invalid UTF-8 and the characters XML
// forbids become U+FFFD.
std::string xml_attribute_escape(std::string_view text);

}  // namespace harness
