/*
 * Decodes UTF-8, parses decimal numbers and escapes text for quoted messages and JSON. The
 * validity check, the lossy decoding and quote_text share one loop: decode_utf8_char reports a
 * length of at least one byte even for invalid input, and the caller advances by it, so the loop
 * ends on arbitrary bytes. json_escape works byte by byte without decoding.
 */
#include "harness/base/text.h"

#include <array>
#include <limits>
#include <utility>

namespace harness {
namespace {

// Code points written as \u{...} besides the control characters when unprintable characters are
// escaped: format characters, line and paragraph separators, private use, noncharacters and the
// common combining-mark blocks.
constexpr std::array<std::pair<char32_t, char32_t>, 27> kUnprintableRanges{{
    {0x00AD, 0x00AD},   {0x0300, 0x036F},   {0x0483, 0x0489},    {0x0591, 0x05BD},
    {0x0600, 0x0605},   {0x0610, 0x061A},   {0x061C, 0x061C},    {0x064B, 0x065F},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x180E, 0x180E},    {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF},   {0x200B, 0x200F},   {0x2028, 0x202E},    {0x2060, 0x206F},
    {0x20D0, 0x20FF},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0xE0001, 0xE0001},
    {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}, {0xF0000, 0x10FFFF},
}};

bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

bool is_unprintable(char32_t c) {
  // The mask ignores the plane and the lowest bit, so it matches the last two code points of every
  // plane, such as U+FFFE and U+1FFFF, which the table need not list.
  if (is_control(c) || (c & 0xFFFE) == 0xFFFE) {
    return true;
  }
  for (const auto& [first, last] : kUnprintableRanges) {
    if (c >= first && c <= last) {
      return true;
    }
  }
  return false;
}

void append_hex_escape(std::string& out, std::uint32_t value) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string hex;
  do {
    hex.insert(hex.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  out += "\\u{" + hex + "}";
}

// One character of quote_text; `bytes` is its UTF-8 form in the input.
void append_quoted(std::string& out, char32_t c, std::string_view bytes, QuoteEscapes escapes) {
  switch (c) {
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      break;
  }
  // Tab, carriage return, line feed and NUL have returned above with their short forms, so the
  // hexadecimal form serves the remaining controls.
  if (escapes == QuoteEscapes::Unprintable ? is_unprintable(c) : is_control(c)) {
    append_hex_escape(out, c);
  } else {
    out += bytes;
  }
}

}  // namespace

Utf8Char decode_utf8_char(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    return {lead, 1, true};
  }
  // The admissible range of the second byte excludes overlong forms, surrogates and code points
  // above U+10FFFF.
  std::size_t need = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    // After E0, a second byte below A0 would encode a value under U+0800, which has a shorter
    // form.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    // After ED, a second byte above 9F would reach the surrogates, which start at U+D800.
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return {};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (at + i >= bytes.size()) {
      // The length counts the bytes accepted so far, lead included: E2 82 at the end of the input
      // fails at i = 2 and is one invalid sequence of two bytes.
      return {0, i, false};
    }
    const unsigned char next = byte(i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) {
      // The offending byte is left out of the length, since it may start a character itself: E2 82
      // 41 gives length 2, and the next call decodes the 41 as 'A'.
      return {0, i, false};
    }
    value = (value << 6) | (next & 0x3F);
  }
  return {value, need + 1, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Char c = decode_utf8_char(bytes, at);
    if (!c.valid) {
      return false;
    }
    at += c.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Char c = decode_utf8_char(bytes, at);
    if (c.valid) {
      text.append(bytes.substr(at, c.length));
    } else {
      text += kReplacementCharacter;
    }
    at += c.length;
  }
  return text;
}

std::size_t utf8_sequence_length(char lead) {
  // The ranges are wider than what decode_utf8_char accepts: C0 announces two bytes here although
  // no valid sequence starts with it.
  const auto byte = static_cast<unsigned char>(lead);
  if (byte >= 0xF0 && byte < 0xF8) {
    return 4;
  }
  if (byte >= 0xE0 && byte < 0xF0) {
    return 3;
  }
  if (byte >= 0xC0 && byte < 0xE0) {
    return 2;
  }
  return 1;
}

ParsedDecimal parse_decimal(std::string_view text) {
  if (text.empty()) {
    return {0, DecimalError::Empty};
  }
  // One plus sign is dropped. A second one reaches the digit loop and fails there as an invalid
  // digit.
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty()) {
      return {0, DecimalError::InvalidDigit};
    }
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return {0, DecimalError::InvalidDigit};
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. At 1844674407370955161 a digit 5 still fits
    // and gives the largest 64-bit number, while a digit 6 lowers the limit to 1844674407370955160
    // and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return {0, DecimalError::TooLarge};
    }
    value = value * 10 + digit;
  }
  return {value, DecimalError::None};
}

std::string quote_text(std::string_view text, QuoteEscapes escapes) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8_char(text, at);
    // Taken before at moves on, as both the valid and the invalid branch may copy the original
    // bytes.
    const std::string_view bytes = text.substr(at, c.length);
    at += c.length;
    if (c.valid) {
      append_quoted(out, c.code_point, bytes, escapes);
    } else if (escapes == QuoteEscapes::Unprintable) {
      out += kReplacementCharacter;
    } else {
      out += bytes;
    }
  }
  out += '"';
  return out;
}

std::string json_escape(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace harness
