#include "race/hook_delay.h"

#include <gtest/gtest.h>

#include <optional>

namespace race {
namespace {

using std::chrono::milliseconds;

TEST(ParseHookDelay, AcceptsWholeMillisecondsUpToTheLimit) {
  struct Case {
    const char* text;
    std::optional<milliseconds> delay;
  };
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
  EXPECT_EQ(hook_delay_from(std::nullopt), milliseconds(50));
  EXPECT_EQ(hook_delay_from("0"), milliseconds(0));
}

}  // namespace
}  // namespace race
