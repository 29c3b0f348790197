/*
 * Turns raw bytes into a printable quoted literal, counts substrings and builds names from the pid
 * and clock. Quoting decodes one UTF-8 character at a time, tries the short escapes first, and
 * then either hex-escapes the code point or encodes it again as UTF-8. The functions share no
 * mutable state.
 */
#include "race/text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

#include "harness/base/text.h"

namespace race {
namespace {

// The lead byte carries the top bits and each following byte six more: 0xE9 becomes 0xC3 0xA9.
// Surrogates and values above 0x10FFFF are not checked here, so the caller must pass a real code
// point.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Code points written as \u{...} besides the control characters: format characters, line and
// paragraph separators, private use, noncharacters and the common combining-mark blocks.
constexpr std::array<std::pair<char32_t, char32_t>, 27> kEscapedRanges{{
    {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0483, 0x0489},    {0x0591, 0x05BD},
    {0x0600, 0x0605},   {0x0610, 0x061A},   {0x061C, 0x061C},    {0x064B, 0x065F},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x180E, 0x180E},    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x2028, 0x202E},    {0x2060, 0x206F},
    {0x20D0, 0x20FF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
}};

bool needs_hex_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    return true;
  }
  // Matches the last two code points of every plane, such as 0xFFFE and 0x1FFFF.
  if ((c & 0xFFFE) == 0xFFFE) {
    return true;
  }
  for (const auto& [first, last] : kEscapedRanges) {
    if (c >= first && c <= last) {
      return true;
    }
  }
  return false;
}

void append_hex_escape(std::string& out, std::uint32_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  // Digits come out lowest first, hence the insert at the front: 0x1B gives "1b". Testing after
  // the body gives zero one digit.
  do {
    hex.insert(hex.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  out += "\\u{" + hex + "}";
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const harness::Utf8Char d = harness::decode_utf8_char(text, at);
    // Malformed input shows as U+FFFD, which no escaped range covers, so it is written literally.
    const char32_t c = d.valid ? d.code_point : 0xFFFD;
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (needs_hex_escape(c)) {
          append_hex_escape(out, c);
        } else {
          append_utf8(out, c);
        }
    }
    // Advances by the bytes consumed, not by the length of what was written.
    at += d.length;
  }
  out += '"';
  return out;
}

std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  // An empty needle matches at every position without advancing, so the loop below would never
  // end.
  if (needle.empty()) {
    return 0;
  }
  std::size_t count = 0;
  // Resuming past the whole match leaves overlaps uncounted: "aa" occurs twice in "aaaa", at 0 and
  // 2.
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string unique_name(std::string_view prefix) {
#ifdef _WIN32
  const auto pid = static_cast<unsigned long long>(_getpid());
#else
  const auto pid = static_cast<unsigned long long>(::getpid());
#endif
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A clock set before the epoch gives 0 instead of wrapping to a huge unsigned number.
  const unsigned long long nanos =
      since_epoch < 0 ? 0 : static_cast<unsigned long long>(since_epoch);
  return std::string(prefix) + "_" + std::to_string(pid) + "_" + std::to_string(nanos);
}

}  // namespace race
