#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace harness {

// U+FFFD REPLACEMENT CHARACTER in UTF-8, which stands for bytes that are not text.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// One character decoded from UTF-8, or, when `valid` is false, the length of the maximal
// ill-formed subpart at that position (at least one byte).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The character that starts at byte `at` of `bytes`; `at` must be inside `bytes`.
Utf8Char decode_utf8_char(std::string_view bytes, std::size_t at);

// Whether `bytes` are well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or values beyond U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// The bytes decoded as UTF-8, each invalid sequence (each maximal ill-formed subpart, as the
// Unicode standard recommends) replaced by U+FFFD. Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// Bytes in the UTF-8 sequence that `lead` announces, whether or not the sequence is valid: 4, 3
// or 2 for the lead bytes of those lengths, 1 for any other byte.
std::size_t utf8_sequence_length(char lead);

// An unsigned decimal number: an optional '+' and at least one digit, nothing else; or why the
// text is none.
enum class DecimalError { None, Empty, InvalidDigit, TooLarge };
struct ParsedDecimal {
  std::uint64_t value = 0;
  DecimalError error = DecimalError::None;
};
ParsedDecimal parse_decimal(std::string_view text);

// Which characters quote_text writes as \u{...} besides U+0000 to U+001F and U+007F.
enum class QuoteEscapes {
  // The other control characters, U+0080 to U+009F, too. Every other byte passes unchanged,
  // whether or not it is part of valid UTF-8.
  Controls,
  // Every control character, character that is not printable and combining mark. The text is
  // read as UTF-8, each invalid sequence standing as U+FFFD.
  Unprintable,
};

// `text` in double quotes: backslash, double quote, tab, carriage return, line feed and NUL as
// \\, \", \t, \r, \n and \0, and the characters `escapes` names as \u{hex}, the code point in
// lowercase hexadecimal without leading zeros.
std::string quote_text(std::string_view text, QuoteEscapes escapes);

// The text escaped byte by byte for a JSON string: quote, backslash and the control bytes
// (0x00-0x1F, 0x7F) are escaped; every other byte passes unchanged.
std::string json_escape(std::string_view text);

}  // namespace harness
