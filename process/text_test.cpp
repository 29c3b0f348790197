/*
 * Checks the text helpers and the harness's JSON escaping against fixed expected strings. The two
 * escaping tests walk tables of named cases, and the name test rebuilds the expected shape from
 * this process's own id.
 */
#include "process/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "harness/base/text.h"

namespace process {
namespace {

TEST(QuoteText, EscapesAsTheInvariantMessageShowsIt) {
  struct Case {
    const char* name;
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"empty", "", R"("")"},
      {"plain", "RACE_TOKEN_body_1_2", R"("RACE_TOKEN_body_1_2")"},
      {"named escapes", std::string("\"\\\t\r\n\0", 6), R"("\"\\\t\r\n\0")"},
      {"other controls", "\x01\x1B\x7F\xC2\x85", R"("\u{1}\u{1b}\u{7f}\u{85}")"},
      {"combining mark", "e\xCC\x81", R"("e\u{301}")"},
      {"format character", "\xE2\x80\x8B", R"("\u{200b}")"},
      {"printable non-ASCII", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 '",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 '\""},
      {"replacement character", "\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_text(c.text), c.quoted);
  }
}

// The hook input and settings.json rely on this: ordinary ids and paths pass unchanged.
TEST(JsonEscape, KeepsOrdinaryBytesAndEscapesTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::string content;
  };
  // A lone FF byte is not valid UTF-8 yet must pass through unchanged.
  const Case cases[] = {
      {"ordinary", "/usr/lib/vesk-1.0/bin/vesk_cli C:/x y",
       "/usr/lib/vesk-1.0/bin/vesk_cli C:/x y"},
      {"non-ASCII unchanged", "/h\xC3\xB6me/\xFF", "/h\xC3\xB6me/\xFF"},
      {"quote and backslash", R"(a"b\c)", R"(a\"b\\c)"},
      {"controls", std::string("\n\r\t\b\f\x01\x1F\0", 8), R"(\n\r\t\b\f\u0001\u001f\u0000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(harness::json_escape(c.text), c.content);
  }
}

// In "aaa" the match at 0 resumes the search at 2, where one letter is left, so the count is 1. A
// needle inside a longer token still counts.
TEST(CountOccurrences, CountsWithoutOverlapAcrossLines) {
  EXPECT_EQ(count_occurrences("aaaa", "aa"), 2u);
  EXPECT_EQ(count_occurrences("aaa", "aa"), 1u);
  EXPECT_EQ(count_occurrences("T\nxT T\n", "T"), 3u);
  EXPECT_EQ(count_occurrences("RACE_TOKEN_body_1_22", "RACE_TOKEN_body_1_2"), 1u);
  EXPECT_EQ(count_occurrences("", "T"), 0u);
}

TEST(UniqueName, JoinsPrefixProcessIdAndNanoseconds) {
  const std::string name = unique_name("stream_hook_race");
  // At least 19 digits means a clock past 10^18 ns, reached in 2001, so the fallback value 0 does
  // not match.
  const std::regex shape("stream_hook_race_" + std::to_string(::getpid()) + "_[1-9][0-9]{18,}");
  EXPECT_TRUE(std::regex_match(name, shape)) << name;
}

}  // namespace
}  // namespace process
