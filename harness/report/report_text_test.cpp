#include "harness/report/report_text.h"

#include <gtest/gtest.h>

#include <string>

namespace harness {
namespace {

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_utf8_lossy(c.input), c.expected);
  }
}

TEST(PlainDecimal, NeverUsesAnExponent) {
  struct Case {
    double value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0, "0"},
      {2.0, "2"},
      {1.5, "1.5"},
      {0.00025, "0.00025"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(plain_decimal(c.value), c.expected);
  }
}

}  // namespace
}  // namespace harness
