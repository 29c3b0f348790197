#include "harness/base/text.h"

#include <limits>

namespace harness {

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
    low = lead == 0xE0 ? 0xA0 : 0x80;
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
      return {0, i, false};
    }
    const unsigned char next = byte(i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) {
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
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return {0, DecimalError::TooLarge};
    }
    value = value * 10 + digit;
  }
  return {value, DecimalError::None};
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
