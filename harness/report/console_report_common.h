#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/base/duration.h"
#include "harness/cli/run_settings.h"
#include "harness/report/report_formatter.h"
#include "harness/runtime/test_table.h"
#include "harness/terminal/color_terminal.h"

namespace harness {

// Colour numbers of the console reports.
inline constexpr std::uint32_t kRed = 1;
inline constexpr std::uint32_t kGreen = 2;
inline constexpr std::uint32_t kYellow = 3;
inline constexpr std::uint32_t kCyan = 6;

// Writes the whole text, then flushes. Returns the first error.
[[nodiscard]] std::error_code write_plain(ColorTerminal& out, std::string_view text);

// Writes the word in the colour when use_color is set, else plainly; flushes in both cases.
// Returns the first error, leaving the rest undone.
[[nodiscard]] std::error_code write_colored(ColorTerminal& out, std::string_view word,
                                            std::uint32_t color, bool use_color);

// Gathers the pieces that one report operation writes and passes them on in one write, flushed
// once, when the operation finishes; the bytes are the same as piece by piece. A colour change
// first writes and flushes what was gathered, so that bytes and colour changes keep their order
// on every kind of terminal.
class GatheringTerminal final : public ColorTerminal {
 public:
  explicit GatheringTerminal(ColorTerminal& target) : target_(target) {}

  [[nodiscard]] std::error_code write_all(std::string_view bytes) override;
  // Flushing waits for finish().
  [[nodiscard]] std::error_code flush() override;
  [[nodiscard]] Result<bool> set_foreground(std::uint32_t color) override;
  [[nodiscard]] Result<bool> reset_colors() override;

  // Writes what was gathered and flushes the target.
  [[nodiscard]] std::error_code finish();

 private:
  ColorTerminal& target_;
  std::string gathered_;
};

// "1.500s": a test's time with three decimals, rounded half up.
std::string test_time_text(Duration time);
// "1.50s": the run's time with two decimals, rounded half up.
std::string suite_time_text(Duration time);

// "test {name} ... ", or "test {name} - {mode} ... " for a test with a test mode.
std::string test_prefix(const TestDescription& desc);

// "test {name} has been running for over 60 seconds\n".
std::string long_running_notice(const TestDescription& desc);

// The text after "bench: ": median and spread in ns/iter, and the throughput when known.
std::string bench_summary_text(const BenchSummary& summary);

// "\nrunning {count} test(s)", then " (shuffle seed: {seed})" when shuffled, then "\n".
std::string run_header(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed);

// "{name}: {kind word}\n".
std::string listing_line(const TestDescription& desc, std::string_view kind_word);

// "{n} test(s), {m} benchmark(s)\n".
std::string listing_count_line(const ListingTally& tally);

// A results section: the title, the captured output blocks of the entries that have one, the
// title again and the sorted names. Each piece is a separate write_plain.
[[nodiscard]] std::error_code write_results_section(ColorTerminal& out, std::string_view title,
                                                    std::span<const TestWithOutput> entries);

// "\ntest result: ok|FAILED. {counts}; finished in {time}\n\n".
[[nodiscard]] std::error_code write_summary(ColorTerminal& out, const RunTally& tally,
                                            bool use_color);

}  // namespace harness
