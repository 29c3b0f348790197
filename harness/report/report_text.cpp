#include "harness/report/report_text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace harness {

std::string plain_decimal(double value) {
  // The largest double has 309 integer digits; the fixed form never carries an exponent.
  char buffer[400];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc{}) {
    return "0";
  }
  return std::string(buffer, end);
}

}  // namespace harness
