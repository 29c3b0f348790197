/*
 * Checks how setting texts become pauses and offsets, from the bare parser up to the choice
 * between the two settings. Only accepted values and refusals returned as nullopt are covered, not
 * the fatal paths.
 */
#include "race/hook_delay.h"

#include <gtest/gtest.h>

#include <optional>

#include "race/milliseconds_setting.h"

namespace race {
namespace {

using std::chrono::milliseconds;

TEST(ParseHookDelay, AcceptsWholeMillisecondsUpToTheLimit) {
  struct Case {
    const char* text;
    std::optional<milliseconds> delay;
  };
  // Leading zeros are read as decimal, so "007" is 7. The limit itself is accepted and one more is
  // refused, and a number too long for any integer type must be refused too, not wrap round into
  // the range.
  const Case cases[] = {
      {"0", milliseconds(0)},   {"50", milliseconds(50)},
      {"007", milliseconds(7)}, {"60000", milliseconds(60000)},
      {"60001", std::nullopt},  {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},       {"-1", std::nullopt},
      {"+5", std::nullopt},     {" 5", std::nullopt},
      {"5 ", std::nullopt},     {"2.5", std::nullopt},
      {"10ms", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_hook_delay(c.text), c.delay);
  }
}

TEST(HookDelayFrom, IsTheUsualFiftyMillisecondsWhenUnset) {
  // Written as a number and not as kDefaultHookDelay, so that a change of the default is noticed
  // here.
  EXPECT_EQ(hook_delay_from(std::nullopt), milliseconds(50));
  EXPECT_EQ(hook_delay_from("0"), milliseconds(0));
}

TEST(ParseMilliseconds, TakesASignOnlyWhereTheRangeIsNegative) {
  struct Case {
    const char* text;
    std::optional<milliseconds> parsed;
  };
  const Case cases[] = {
      {"-60000", milliseconds(-60000)},
      {"-0", milliseconds(0)},
      {"-1", milliseconds(-1)},
      {"60000", milliseconds(60000)},
      {"-60001", std::nullopt},
      {"60001", std::nullopt},
      {"-", std::nullopt},
      {"--1", std::nullopt},
      {"+1", std::nullopt},
      {"1-", std::nullopt},
      {"- 1", std::nullopt},
      {"-99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_milliseconds(c.text, -kMaxHookOffset, kMaxHookOffset), c.parsed);
  }
  // -1 would be out of this range in any case; the signed cases above show that the same text is
  // accepted once the lower bound is negative.
  EXPECT_EQ(parse_milliseconds("-1", milliseconds(0), milliseconds(10)), std::nullopt);
}

TEST(HookStartFrom, IsThePauseUnlessAnOffsetIsSet) {
  const HookStart usual = hook_start_from(std::nullopt, std::nullopt);
  EXPECT_EQ(usual.pause, milliseconds(50));
  EXPECT_EQ(usual.offset, std::nullopt);
  EXPECT_EQ(hook_start_from("7", std::nullopt).pause, milliseconds(7));
  EXPECT_EQ(hook_start_from(std::nullopt, "-250").offset, milliseconds(-250));
  // Zero must stay distinct from no offset: it asks for both to start together, while an absent
  // one means pausing after the send.
  EXPECT_EQ(hook_start_from(std::nullopt, "0").offset, milliseconds(0));
}

}  // namespace
}  // namespace race
