#include "harness/report/report_text.h"

#include <charconv>
#include <cstddef>
#include <cstdint>

namespace harness {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) {
  return byte >= 0x80 && byte <= 0xBF;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // The admissible range of the second byte excludes overlong forms, surrogates and code
    // points above U+10FFFF.
    std::size_t trailing = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trailing = 1;
    } else if (lead == 0xE0) {
      trailing = 2;
      second_low = 0xA0;
    } else if (lead == 0xED) {
      trailing = 2;
      second_high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      trailing = 2;
    } else if (lead == 0xF0) {
      trailing = 3;
      second_low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      trailing = 3;
    } else if (lead == 0xF4) {
      trailing = 3;
      second_high = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    bool complete = true;
    for (std::size_t k = 0; k < trailing; ++k, ++next) {
      if (next >= bytes.size()) {
        complete = false;
        break;
      }
      const auto byte = static_cast<unsigned char>(bytes[next]);
      const bool fits = k == 0 ? byte >= second_low && byte <= second_high : is_continuation(byte);
      if (!fits) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, next - i));
    } else {
      out += kReplacement;
    }
    i = next;
  }
  return out;
}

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
