/*
 * Runs tables of capability strings through expand_parameters and compares the result with the
 * exact bytes or the error expected. Three tests share one row type for expansions that succeed,
 * and the last has its own for failures. Each row gets a fresh expander, so the stack, the
 * variables and the parameters changed by %i don't carry over and rows can be reordered freely. An
 * ASSERT that fails ends its whole test, leaving later rows unrun, while a failed EXPECT lets the
 * loop go on.
 */
#include "harness/terminal/terminfo_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace harness {
namespace {

struct Case {
  const char* name;
  // Built from a literal, so it ends at the first NUL byte; a row that needs one inside must
  // construct the string with a length.
  std::string capability;
  // Parameters past the end of this list read as 0, and those past the ninth are dropped.
  std::vector<std::int32_t> params;
  std::string expected;
};

// Covers the operators one by one, then whole conditionals. In the setaf row with 9, 9 < 8 pushes
// 0, so %t skips to the first %e; 9 < 16 pushes 1, so "9" and 9 - 8 = 1 are written; the next %e
// then skips past %; and the final "m" completes ESC[91m.
TEST(ExpandParameters, ExpandsEachSequence) {
  // Rows with several %d join their results: "10" for the comparisons is a 1 followed by a 0, not
  // ten. In the logical rows -1 counts as false, because %A and %O test for values above 0.
  // Strings that stop inside an operator succeed with the output so far, hence "ab".
  const Case cases[] = {
      {"plain bytes", "\x1b[0m", {}, "\x1b[0m"},
      {"percent", "100%%", {}, "100%"},
      {"decimal", "\x1b[3%p1%dm", {3}, "\x1b[33m"},
      {"negative decimal", "%p1%d", {-42}, "-42"},
      {"octal", "%p1%o", {8}, "10"},
      {"hex", "%p1%x", {255}, "ff"},
      {"upper hex", "%p1%X", {255}, "FF"},
      {"negative hex is two's complement", "%p1%x", {-1}, "ffffffff"},
      {"negative octal is two's complement", "%p1%o", {-1}, "37777777777"},
      {"char", "%p1%c", {65}, "A"},
      {"char zero writes 0x80", "%p1%c", {0}, "\x80"},
      {"char keeps low byte", "%p1%c", {0x141}, "A"},
      {"ninth parameter", "%p9%d", {1, 2, 3, 4, 5, 6, 7, 8, 9}, "9"},
      {"missing parameters are 0", "%p5%d", {1}, "0"},
      {"extra parameters ignored", "%p1%d", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "1"},
      {"dynamic variable", "%p1%Pa%ga%ga%+%d", {4}, "8"},
      {"static variable", "%p1%PZ%gZ%d", {7}, "7"},
      {"variables start at 0", "%ga%gA%+%d", {}, "0"},
      {"char constant", "%'A'%d", {}, "65"},
      {"high char constant", "%'\xe9'%d", {}, "233"},
      {"int constant", "%{2147483647}%d", {}, "2147483647"},
      {"empty int constant", "%{}%d", {}, "0"},
      {"add", "%{2}%{3}%+%d", {}, "5"},
      {"subtract pops y then x", "%{2}%{3}%-%d", {}, "-1"},
      {"multiply", "%{6}%{7}%*%d", {}, "42"},
      {"divide", "%{7}%{2}%/%d", {}, "3"},
      {"remainder", "%{7}%{3}%m%d", {}, "1"},
      {"negative remainder", "%{0}%{7}%-%{3}%m%d", {}, "-1"},
      {"and", "%{12}%{10}%&%d", {}, "8"},
      {"or", "%{12}%{10}%|%d", {}, "14"},
      {"xor", "%{12}%{10}%^%d", {}, "6"},
      {"add wraps", "%{2147483647}%{1}%+%d", {}, "-2147483648"},
      {"subtract wraps", "%p1%{1}%-%d", {INT_MIN}, "2147483647"},
      {"multiply wraps", "%{65536}%{65536}%*%d", {}, "0"},
      {"equal", "%{3}%{3}%=%d%{3}%{4}%=%d", {}, "10"},
      {"greater", "%{4}%{3}%>%d%{3}%{4}%>%d", {}, "10"},
      {"less", "%{3}%{4}%<%d%{4}%{3}%<%d", {}, "10"},
      {"logical and", "%{1}%{2}%A%d%{1}%{0}%A%d%p1%{1}%A%d", {-1}, "100"},
      {"logical or", "%{0}%{2}%O%d%{0}%{0}%O%d%p1%{0}%O%d", {-1}, "100"},
      {"not", "%{0}%!%d%{5}%!%d%p1%!%d", {-5}, "101"},
      {"complement", "%{0}%~%d", {}, "-1"},
      {"increment", "%i%p1%d;%p2%d;%p3%d", {1, 2, 3}, "2;3;3"},
      {"if and endif do nothing", "%?%;x", {}, "x"},
      {"then taken", "%?%p1%tyes%;", {1}, "yes"},
      {"then skipped", "%?%p1%tyes%;!", {0}, "!"},
      {"else taken", "%?%p1%tyes%eno%;", {0}, "no"},
      {"else skipped", "%?%p1%tyes%eno%;", {1}, "yes"},
      {"else-if chain", "%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {2}, "b"},
      {"else-if chain falls through", "%?%p1%{1}%=%ta%e%p1%{2}%=%tb%ec%;", {3}, "c"},
      {"skip counts nested ifs", "%?%p1%t%?%p2%tA%eB%;%eC%;", {0, 1}, "C"},
      {"else skip counts nested ifs", "%?%p1%tX%e%?%p2%tA%eB%;Y%;Z", {1, 1}, "XZ"},
      {"skipped percent-percent", "%?%p1%t%%;%;.", {0}, "."},
      {"xterm setaf 256",
       "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m",
       {9},
       "\x1b[91m"},
      {"ends inside a sequence", "ab%", {}, "ab"},
      {"ends inside a parameter", "ab%p", {}, "ab"},
      {"ends inside a constant", "ab%{12", {}, "ab"},
      {"ends inside a char constant", "ab%'x", {}, "ab"},
      {"ends inside a pattern", "ab%:-5", {1}, "ab"},
  };
  for (const Case& c : cases) {
    // The assertions are the same lines for every row, so this name is what tells which row
    // failed.
    SCOPED_TRACE(c.name);
    const auto result = expand_parameters(c.capability, c.params);
    // Must be an ASSERT: the next check dereferences the result, which holds a value only on
    // success.
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, c.expected);
  }
}

// Pins the order of padding: zeros up to the precision, then sign or hex prefix, then blanks up to
// the width. With '+' the sign uses one place of the precision, so 5 at .3 gives "+05", while -5
// without '+' gives "-005". The octal '0' goes in before the zeros and counts, so 8 at .3 stays
// "010"; "0x" goes in after them, so 255 at .4 gives "0x00ff".
TEST(ExpandParameters, FormatsPrintfPatterns) {
  // Sizes are clamped to 65535, which leaves 65534 fill characters before the "1". The width
  // 18446744073709551615 is the largest that fits in 64 bits; one more is an error, not a clamp.
  const Case cases[] = {
      {"width pads left", "%p1%5d", {42}, "   42"},
      {"leading zero is part of the width", "%p1%02d", {5}, " 5"},
      {"precision fills zeros", "%p1%.2d", {5}, "05"},
      {"width and precision", "%p1%6.3d", {5}, "   005"},
      {"left flag", "%p1%:-5d|", {42}, "42   |"},
      {"plus flag", "%p1%:+d", {42}, "+42"},
      {"plus on negative", "%p1%:+d", {-42}, "-42"},
      {"plus counts sign in precision", "%p1%:+.3d", {5}, "+05"},
      {"minus not counted without plus", "%p1%.3d", {-5}, "-005"},
      {"minus counted with plus", "%p1%:+.3d", {-5}, "-05"},
      {"blank on non-negative", "%p1% d", {5}, " 5"},
      {"blank not on negative", "%p1% d", {-5}, "-5"},
      {"plus wins over blank", "%p1% +d", {5}, "+5"},
      {"blank not counted in precision", "%p1% .2d", {5}, " 05"},
      {"alternate octal", "%p1%#o", {8}, "010"},
      {"alternate octal counts in precision", "%p1%#.3o", {8}, "010"},
      {"alternate octal zero", "%p1%#o", {0}, "00"},
      {"alternate hex", "%p1%#x", {255}, "0xff"},
      {"alternate upper hex", "%p1%#X", {255}, "0XFF"},
      {"alternate hex zero", "%p1%#x", {0}, "0"},
      {"hex precision excludes prefix", "%p1%#.4x", {255}, "0x00ff"},
      {"hex width includes prefix", "%p1%#8x|", {255}, "    0xff|"},
      {"flags after colon", "%p1%:#-8x|", {255}, "0xff    |"},
      {"flag after opening flag", "%p1%#-6o|", {8}, "010   |"},
      {"precision only", "%p1%.0d", {0}, "0"},
      {"plus does nothing for hex", "%p1%:+x", {255}, "ff"},
      {"huge width is clamped", "%p1%99999999999d", {1}, std::string(65534, ' ') + "1"},
      {"huge precision is clamped", "%p1%.99999999999d", {1}, std::string(65534, '0') + "1"},
      {"width at limit", "%p1%18446744073709551615d", {1}, std::string(65534, ' ') + "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = expand_parameters(c.capability, c.params);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, c.expected);
  }
}

// INT_MIN / -1 is 2147483648, which doesn't fit in 32 bits and would be undefined there; dividing
// in 64 bits and wrapping gives -2147483648.
TEST(ExpandParameters, DivisionEdgesGiveChosenResults) {
  // Negative operands come in as parameters because %{n} accepts only digits.
  const Case cases[] = {
      {"divide by zero gives 0", "%p1%{0}%/%d", {7}, "0"},
      {"remainder by zero gives 0", "%p1%{0}%m%d", {7}, "0"},
      {"most negative divided by -1 wraps", "%p1%p2%/%d", {INT_MIN, -1}, "-2147483648"},
      {"most negative remainder -1 is 0", "%p1%p2%m%d", {INT_MIN, -1}, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = expand_parameters(c.capability, c.params);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST(ExpandParameters, ReportsEachError) {
  // Has no parameter list, so rows push their operands with %{1}.
  struct ErrorCase {
    const char* name;
    std::string capability;
    // Compared in full. The byte 0xE9 appears as its code point in UTF-8, C3 A9.
    std::string message;
  };
  // %s and %l pop before they reject the value, so on an empty stack they report the stack error
  // instead. %c is valid alone but isn't a conversion inside a pattern, so "%:-c" is an invalid
  // specifier.
  const ErrorCase cases[] = {
      {"pop from empty stack", "%d", "stack is empty"},
      {"binary needs two values", "%{1}%+", "stack is empty"},
      {"then needs a value", "%?%t", "stack is empty"},
      {"set variable needs a value", "%Pa", "stack is empty"},
      {"char needs a value", "%c", "stack is empty"},
      {"pattern needs a value", "%:-d", "stack is empty"},
      {"string", "%{1}%s", "non-number on stack with %s"},
      {"string pattern", "%{1}%5s", "non-number on stack with %s"},
      {"string on empty stack", "%s", "stack is empty"},
      {"length", "%{1}%l", "a non-str was used with %l"},
      {"length on empty stack", "%l", "stack is empty"},
      {"unknown option", "%z", "unrecognized format option z"},
      {"unknown non-ASCII option", "%\xe9", "unrecognized format option \xc3\xa9"},
      {"param zero", "%p0", "bad param number"},
      {"param letter", "%px", "bad param number"},
      {"set bad variable", "%{1}%P1", "bad variable name in %P"},
      {"get bad variable", "%g[", "bad variable name in %g"},
      {"unclosed char constant", "%'ab", "malformed character constant"},
      {"int constant too large", "%{2147483648}", "int constant too large"},
      {"bad int constant", "%{12a}", "bad int constant"},
      {"negative int constant", "%{-1}", "bad int constant"},
      {"width overflow", "%{1}%18446744073709551616d", "format width overflow"},
      {"precision overflow", "%{1}%.18446744073709551616d", "format precision overflow"},
      {"flag after width", "%{1}%5-d", "invalid format specifier"},
      {"flag after precision", "%{1}%.5#d", "invalid format specifier"},
      {"second precision", "%{1}%.5.2d", "invalid format specifier"},
      {"unknown conversion", "%{1}%:-c", "invalid format specifier"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = expand_parameters(c.capability, {});
    ASSERT_FALSE(result.has_value()) << *result;
    // Categories compare by address, so this relies on expansion_category returning the same
    // object each time.
    EXPECT_EQ(result.error().category(), expansion_category());
    EXPECT_EQ(result.error().message(), c.message);
    // Goes through the category's default_error_condition, which maps every value to
    // invalid_argument, including those with an offending byte added.
    EXPECT_EQ(result.error(), std::errc::invalid_argument);
  }
}

}  // namespace
}  // namespace harness
