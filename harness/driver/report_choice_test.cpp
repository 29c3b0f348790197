/*
 * Checks use_color with a table: Always and Never win against the opposite surroundings, while
 * Auto follows them.
 */
#include "harness/driver/report_choice.h"

#include <gtest/gtest.h>

namespace harness {
namespace {

TEST(UseColor, ColoursAutoOnlyOnAConsoleWithCaptureOn) {
  struct Case {
    ColorSetting color;
    bool console;
    bool no_capture;
    bool expected;
  };
  const Case cases[] = {
      {ColorSetting::Always, false, true, true}, {ColorSetting::Never, true, false, false},
      {ColorSetting::Auto, true, false, true},   {ColorSetting::Auto, false, false, false},
      {ColorSetting::Auto, true, true, false},
  };
  for (const Case& c : cases) {
    // Gives each combination of inputs its own number: a colour value of 1 on a console with
    // capture on traces as 6.
    SCOPED_TRACE(static_cast<int>(c.color) * 4 + c.console * 2 + c.no_capture);
    EXPECT_EQ(use_color(c.color, c.console, c.no_capture), c.expected);
  }
}

}  // namespace
}  // namespace harness
