/*
 * Tests the UTF-8, decimal, quoting and JSON helpers with tables of inputs and expected results.
 * Each test loops over its rows under a SCOPED_TRACE, so a failure names the row, and EXPECT
 * macros let the remaining rows run. Related functions are checked on the same row where their
 * results must agree.
 */
#include "harness/base/text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace harness {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSequenceAndOnlyValidTextPasses) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // The number of replacements shows where decoding resumes: E2 82 followed by 'A' is one
  // sequence, while in E0 80 80 the second byte is already out of range, so the three bytes fail
  // one by one. Inputs with a NUL pass their length, as a plain literal would end there. The split
  // literal keeps 'A' from being read as a further hexadecimal digit of the escape.
  const Case cases[] = {
      {"ascii with NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"valid two to four bytes", "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"truncated three-byte sequence then ASCII",
       "\xE2\x82"
       "A",
       r + "A"},
      {"truncated at the end", "ok\xF0\x9F\x98", "ok" + r},
      {"overlong two-byte form", "\xC0\x80", r + r},
      {"overlong three-byte form", "\xE0\x80\x80", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"bytes never valid", "\xFE\xFF", r + r},
      {"invalid lead bytes", "\xC0\xFF", r + r},
      {"truncated three-byte sequence at the end", "a\xE2\x82", "a" + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
    // Ties the two functions together: text is valid exactly when lossy decoding leaves it
    // unchanged. This holds for invalid rows because a replacement always alters the bytes.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(Utf8SequenceLength, CountsWhatTheLeadByteAnnounces) {
  struct Case {
    unsigned char lead;
    std::size_t length;
  };
  // The rows stand at both ends of the ranges. C0, F7 and others that cannot start valid UTF-8 are
  // included, since the function judges the lead byte's pattern alone.
  const Case cases[] = {{0x41, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
                        {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1}};
  for (const Case& c : cases) {
    // The cast makes the trace show a number instead of a raw, possibly unprintable character.
    SCOPED_TRACE(static_cast<int>(c.lead));
    EXPECT_EQ(utf8_sequence_length(static_cast<char>(c.lead)), c.length);
  }
}

TEST(ParseDecimal, TakesAnOptionalPlusAndDigitsOnly) {
  struct Case {
    const char* text;
    std::uint64_t value;
    DecimalError error;
  };
  // The two long numbers are the largest 64-bit value and the one after it, which pin the overflow
  // check to its exact limit. Failed rows expect the value 0, so no partly read number, such as
  // the 1 of "1x", may leak out.
  const Case cases[] = {
      {"0", 0, DecimalError::None},
      {"+42", 42, DecimalError::None},
      {"18446744073709551615", 18446744073709551615u, DecimalError::None},
      {"18446744073709551616", 0, DecimalError::TooLarge},
      {"", 0, DecimalError::Empty},
      {"+", 0, DecimalError::InvalidDigit},
      {"-1", 0, DecimalError::InvalidDigit},
      {" 1", 0, DecimalError::InvalidDigit},
      {"1x", 0, DecimalError::InvalidDigit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedDecimal parsed = parse_decimal(c.text);
    EXPECT_EQ(parsed.value, c.value);
    EXPECT_EQ(parsed.error, c.error);
  }
}

// Failure messages and error lines take the control escapes; the race's invariant message takes
// the unprintable ones as well.
TEST(QuoteText, EscapesControlsAlwaysAndUnprintableCharactersOnRequest) {
  struct Case {
    const char* name;
    std::string text;
    std::string controls;
    std::string unprintable;
  };
  const Case cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"plain", "foo", R"("foo")", R"("foo")"},
      {"quotes and backslashes", R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"named escapes", std::string("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")", R"("t\tr\rn\nz\0")"},
      {"ASCII controls", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")", R"("\u{1}\u{1b}\u{7f}")"},
      {"second control block", "\xc2\x85", R"("\u{85}")", R"("\u{85}")"},
      {"printable non-ASCII", "caf\xc3\xa9 '", "\"caf\xc3\xa9 '\"", "\"caf\xc3\xa9 '\""},
      {"combining mark", "e\xcc\x81", "\"e\xcc\x81\"", R"("e\u{301}")"},
      {"noncharacter", "\xef\xbf\xbf", "\"\xef\xbf\xbf\"", R"("\u{ffff}")"},
      {"invalid UTF-8", "a\xff\xc2", "\"a\xff\xc2\"", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},
      {"control after an invalid lead", "\xe0\xc2\x85", "\"\xe0\\u{85}\"",
       "\"\xef\xbf\xbd\\u{85}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_text(c.text, QuoteEscapes::Controls), c.controls);
    EXPECT_EQ(quote_text(c.text, QuoteEscapes::Unprintable), c.unprintable);
  }
}

TEST(JsonEscape, EscapesEveryControlByteQuoteAndBackslash) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain / text", "plain / text"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0\x0b\x1f\x7f", 4), "\\u0000\\u000b\\u001f\\u007f"},
      {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
  };
  for (const Case& c : cases) {
    // Traces the escaped form, as the input may hold control bytes.
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(json_escape(c.input), c.expected);
    // What a JSON reader makes of the escaped text is the original.
    EXPECT_EQ(nlohmann::json::parse("\"" + json_escape(c.input) + "\"").get<std::string>(),
              c.input);
  }
}

}  // namespace
}  // namespace harness
