/*
 * Turns test descriptions, durations, benchmark figures and tallies into the text of the console
 * reports and writes it to a ColorTerminal. The text builders return strings and touch no
 * terminal; the section and summary writers go through write_plain and write_colored, which stop
 * at the first error and flush after the text. When the terminal is a GatheringTerminal, those
 * flushes do nothing and the bytes wait in gathered_ until a colour change or finish() sends them
 * on, so a report operation has to end with finish().
 */
#include "harness/report/console_report_common.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "harness/base/text.h"

namespace harness {
namespace {

// Seconds with `decimals` places, rounded half up on the integer nanoseconds so that the text
// does not depend on the double nearest to the duration.
std::string fixed_seconds_text(Duration time, int decimals) {
  // unit is the number of nanoseconds in the last printed place and scale the number of such units
  // in a second; 3 decimals give 1'000'000 and 1'000. decimals must lie in 1 to 9: 0 leaves no
  // room for the digits, and 10 would bring unit down to 0.
  std::uint64_t unit = 1'000'000'000;
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) {
    unit /= 10;
    scale *= 10;
  }
  // Rounding can push fraction up to scale: 999'999'999 ns at 3 decimals gives 1'000'499'999 /
  // 1'000'000 = 1000. The division by scale then carries one second and the remainder prints as
  // 000.
  const std::uint64_t fraction = (time.nanos + unit / 2) / unit;
  const std::uint64_t secs = time.secs + fraction / scale;
  std::string digits = std::to_string(fraction % scale);
  // Leading zeros keep the place value: 5 units at 3 decimals print as 005.
  digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
  return std::to_string(secs) + "." + digits + "s";
}

std::string count_phrase(std::size_t count, std::string_view word) {
  std::string text = std::to_string(count) + " " + std::string(word);
  if (count != 1) {
    text += "s";
  }
  return text;
}

}  // namespace

std::error_code write_plain(ColorTerminal& out, std::string_view text) {
  if (std::error_code error = out.write_all(text)) {
    return error;
  }
  return out.flush();
}

std::error_code write_colored(ColorTerminal& out, std::string_view word, std::uint32_t color,
                              bool use_color) {
  // Only an error ends the write here; the bool inside the Result is not read.
  if (use_color) {
    if (Result<bool> changed = out.set_foreground(color); !changed) {
      return changed.error();
    }
  }
  if (std::error_code error = out.write_all(word)) {
    return error;
  }
  if (use_color) {
    if (Result<bool> changed = out.reset_colors(); !changed) {
      return changed.error();
    }
  }
  return out.flush();
}

// Succeeds without touching the target, so a terminal error surfaces later, from finish() or a
// colour change.
std::error_code GatheringTerminal::write_all(std::string_view bytes) {
  gathered_ += bytes;
  return {};
}

std::error_code GatheringTerminal::flush() {
  return {};
}

Result<bool> GatheringTerminal::set_foreground(std::uint32_t color) {
  if (std::error_code error = finish()) {
    return error;
  }
  return target_.set_foreground(color);
}

Result<bool> GatheringTerminal::reset_colors() {
  if (std::error_code error = finish()) {
    return error;
  }
  return target_.reset_colors();
}

std::error_code GatheringTerminal::finish() {
  if (!gathered_.empty()) {
    const std::error_code error = target_.write_all(gathered_);
    // Cleared before the error is looked at, so that a later finish() does not send the same bytes
    // again after a failed write.
    gathered_.clear();
    if (error) {
      return error;
    }
  }
  return target_.flush();
}

std::string test_time_text(Duration time) {
  return fixed_seconds_text(time, 3);
}

std::string suite_time_text(Duration time) {
  return fixed_seconds_text(time, 2);
}

std::string test_prefix(const TestDescription& desc) {
  std::string_view mode;
  // A description may set several of these at once, and the first match wins: should panic hides
  // compile_fail, which hides no_run.
  if (!desc.ignore) {
    if (desc.should_panic != ShouldPanic::No) {
      mode = "should panic";
    } else if (desc.compile_fail) {
      mode = "compile fail";
    } else if (desc.no_run) {
      mode = "compile";
    }
  }
  std::string text = "test " + std::string(desc.name);
  if (!mode.empty()) {
    text += " - " + std::string(mode);
  }
  return text + " ... ";
}

std::string long_running_notice(const TestDescription& desc) {
  return "test " + std::string(desc.name) + " has been running for over 60 seconds\n";
}

std::string bench_summary_text(const BenchSummary& summary) {
  const auto whole = [](double value) {
    // Figures past the range of the result (and NaN) are clamped rather than cast.
    if (!(value > 0)) {
      return std::uint64_t{0};
    }
    const double rounded = std::floor(value + 0.5);
    // The bound is 2^64, which a double holds exactly. The largest std::uint64_t has no exact
    // double, and casting a value at or above 2^64 would be undefined.
    return rounded >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                             : static_cast<std::uint64_t>(rounded);
  };
  std::string text = std::to_string(whole(summary.median)) + " ns/iter (+/- " +
                     std::to_string(whole(summary.max - summary.min)) + ")";
  if (summary.mib_per_second != 0) {
    text += " = " + std::to_string(summary.mib_per_second) + " MB/s";
  }
  return text;
}

std::string run_header(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
  std::string text =
      "\nrunning " + std::to_string(test_count) + (test_count == 1 ? " test" : " tests");
  if (shuffle_seed) {
    text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
  }
  return text + "\n";
}

std::string listing_line(const TestDescription& desc, std::string_view kind_word) {
  return std::string(desc.name) + ": " + std::string(kind_word) + "\n";
}

std::string listing_count_line(const ListingTally& tally) {
  return count_phrase(tally.tests, "test") + ", " + count_phrase(tally.benchmarks, "benchmark") +
         "\n";
}

std::error_code write_results_section(ColorTerminal& out, std::string_view title,
                                      std::span<const TestWithOutput> entries) {
  std::string title_line = "\n";
  title_line += title;
  title_line += ":\n";
  if (std::error_code error = write_plain(out, title_line)) {
    return error;
  }
  std::vector<std::string_view> names;
  // Blocks keep the order of the entries, while the names are sorted later. An entry without
  // output gets no block but is still named.
  std::string blocks;
  for (const auto& [desc, output] : entries) {
    names.push_back(desc.name);
    if (!output.empty()) {
      blocks += "---- " + std::string(desc.name) + " stdout ----\n";
      blocks += decode_utf8_lossy(output);
      blocks += "\n";
    }
  }
  // This blank line belongs to the blocks; without any, the second title directly follows the
  // first.
  if (!blocks.empty()) {
    if (std::error_code error = write_plain(out, "\n")) {
      return error;
    }
    if (std::error_code error = write_plain(out, blocks)) {
      return error;
    }
  }
  if (std::error_code error = write_plain(out, title_line)) {
    return error;
  }
  // string_view compares bytes as unsigned char, shorter first on a common prefix.
  std::sort(names.begin(), names.end());
  for (std::string_view name : names) {
    if (std::error_code error = write_plain(out, "    " + std::string(name) + "\n")) {
      return error;
    }
  }
  return {};
}

std::error_code write_summary(ColorTerminal& out, const RunTally& tally, bool use_color) {
  if (std::error_code error = write_plain(out, "\ntest result: ")) {
    return error;
  }
  // A run with only time limit failures is FAILED too, because record_result counts those in
  // failed.
  const bool ok = tally.failed == 0;
  if (std::error_code error =
          write_colored(out, ok ? "ok" : "FAILED", ok ? kGreen : kRed, use_color)) {
    return error;
  }
  const std::string counts =
      ". " + std::to_string(tally.passed) + " passed; " + std::to_string(tally.failed) +
      " failed; " + std::to_string(tally.ignored) + " ignored; " + std::to_string(tally.measured) +
      " measured; " + std::to_string(tally.filtered_out) + " filtered out";
  if (std::error_code error = write_plain(out, counts)) {
    return error;
  }
  if (std::error_code error =
          write_plain(out, "; finished in " + suite_time_text(tally.suite_time))) {
    return error;
  }
  return write_plain(out, "\n\n");
}

}  // namespace harness
