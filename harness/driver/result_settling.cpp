/*
 * Decides the final result of a test in two stages. The should-panic setting is first compared
 * with what the body raised, which gives a pass, a plain failure or a failure with a message. A
 * result that is still a pass is then held against the critical time limit.
 */
#include "harness/driver/result_settling.h"

#include "harness/base/text.h"

namespace harness {
namespace {

std::string location_text(const TestDescription& desc) {
  if (desc.source_file.empty()) {
    return {};
  }
  return " at " + std::string(desc.source_file) + ":" + std::to_string(desc.start_line) + ":" +
         std::to_string(desc.start_column);
}

// Texts in failure messages stay on their lines: control characters are escaped.
std::string escaped_quoted(std::string_view text) {
  return quote_text(text, QuoteEscapes::Controls);
}

}  // namespace

TestResult settle_result(const TestDescription& desc, const std::optional<PanicPayload>& raised,
                         const std::optional<Duration>& exec_time,
                         const std::optional<TimeLimits>& time_limits) {
  // This initial pass stands when a panic was wanted and came, with its text matching if one was
  // given; those paths assign nothing below.
  TestResult result = TestResult::passed();
  if (desc.should_panic == ShouldPanic::No) {
    result = raised ? TestResult::failed() : TestResult::passed();
  } else if (!raised) {
    result =
        TestResult::failed_with_message("test did not panic as expected" + location_text(desc));
  } else if (desc.should_panic == ShouldPanic::YesWithMessage) {
    // The search is for a substring, so "foo" is found in "a foo b", and an empty expected text
    // matches any text payload.
    const std::string_view expected = desc.expected_panic_text;
    if (!raised->text) {
      result = TestResult::failed_with_message(
          "expected panic with string value,\n found non-string value: `" + raised->type_name +
          "`\n     expected substring: " + escaped_quoted(expected));
    } else if (raised->text->find(expected) == std::string::npos) {
      result = TestResult::failed_with_message(
          "panic did not contain expected string\n      panic message: " +
          escaped_quoted(*raised->text) + "\n expected substring: " + escaped_quoted(expected));
    }
  }
  // Only a pass can be replaced, so an earlier failure keeps its message. A time equal to the
  // critical limit already exceeds it.
  if (result.kind == ResultKind::Passed && time_limits && time_limits->fail_on_excess &&
      exec_time && *exec_time >= time_limits->for_kind(desc.kind).critical) {
    result = TestResult::time_limit_exceeded();
  }
  return result;
}

}  // namespace harness
