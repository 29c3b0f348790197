/*
 * Checks settle_result in two tables. The first crosses the should-panic settings with the ways a
 * body can end, and leaves time out of it. The second keeps the body returning normally and varies
 * the time, the limits and the test kind, to show when the critical limit turns a pass into a
 * failure.
 */
#include "harness/driver/result_settling.h"

#include <gtest/gtest.h>

namespace harness {
namespace {

TEST(SettleResult, FollowsTheShouldPanicTable) {
  TestDescription plain;
  plain.name = "t";
  // The descriptions are built by copying, so the order matters: the source position set on this
  // one before the later copies reaches them too.
  TestDescription panics = plain;
  panics.should_panic = ShouldPanic::Yes;
  panics.source_file = "tests/x.cpp";
  panics.start_line = 12;
  panics.start_column = 4;
  TestDescription panics_nowhere = panics;
  // With no source file the message must end without the " at ..." part, even though line and
  // column are still set.
  panics_nowhere.source_file = {};
  TestDescription panics_with = panics;
  panics_with.should_panic = ShouldPanic::YesWithMessage;
  panics_with.expected_panic_text = "foo";

  const PanicPayload text{"a foo b", "harness::TestFailure"};
  // Lacks "foo" and holds a line feed and a quote, so the failure message must show both
  // characters escaped.
  const PanicPayload other_text{"bar\n\"", "harness::TestFailure"};
  // Has no text, so a comparison with expected text can only report the type name. Where no text
  // is asked for, this payload counts as a panic like any other.
  const PanicPayload not_text{std::nullopt, "std::runtime_error"};

  struct Case {
    const char* name;
    const TestDescription* desc;
    std::optional<PanicPayload> raised;
    ResultKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"returns", &plain, std::nullopt, ResultKind::Passed, ""},
      {"raises", &plain, text, ResultKind::Failed, ""},
      {"raises a foreign exception", &plain, not_text, ResultKind::Failed, ""},
      {"should panic, returns", &panics, std::nullopt, ResultKind::FailedWithMessage,
       "test did not panic as expected at tests/x.cpp:12:4"},
      {"should panic without source", &panics_nowhere, std::nullopt, ResultKind::FailedWithMessage,
       "test did not panic as expected"},
      {"should panic, raises", &panics, not_text, ResultKind::Passed, ""},
      {"expected text, returns", &panics_with, std::nullopt, ResultKind::FailedWithMessage,
       "test did not panic as expected at tests/x.cpp:12:4"},
      {"expected text found", &panics_with, text, ResultKind::Passed, ""},
      {"expected text missing", &panics_with, other_text, ResultKind::FailedWithMessage,
       "panic did not contain expected string\n      panic message: \"bar\\n\\\"\"\n expected "
       "substring: \"foo\""},
      {"payload not text", &panics_with, not_text, ResultKind::FailedWithMessage,
       "expected panic with string value,\n found non-string value: `std::runtime_error`\n     "
       "expected substring: \"foo\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing neither a time nor limits keeps the time check out, leaving the should-panic rules
    // alone to decide.
    const TestResult result = settle_result(*c.desc, c.raised, std::nullopt, std::nullopt);
    EXPECT_EQ(result.kind, c.kind);
    // Compares the whole message, including its line breaks and the spaces that align its parts.
    // Plain failures and passes must have an empty one.
    EXPECT_EQ(result.message, c.message);
  }
}

TEST(SettleResult, FailsPassingTestsAtTheCriticalLimitOnlyWhenEnforced) {
  TestDescription desc;
  desc.kind = TestKind::Integration;
  TimeLimits limits;
  // The second value is the critical one: 999 ms passes and 1000 ms fails. The first, 500 ms, does
  // not affect the result.
  limits.integration = {Duration::from_millis(500), Duration::from_millis(1000)};
  limits.fail_on_excess = true;
  TimeLimits report_only = limits;
  // With enforcement off, even 5000 ms against a limit of 1000 ms leaves the result a pass.
  report_only.fail_on_excess = false;
  TestDescription unknown = desc;
  // The integration limits set above must not apply to this kind. It falls under its own default,
  // where 119,999 ms passes and 120,000 ms fails.
  unknown.kind = TestKind::Unknown;
  TestDescription failing_expected = desc;
  // The body returns although a panic is wanted, so the test has failed before time is looked at.
  // Its 5000 ms must not turn that into TimeLimitExceeded.
  failing_expected.should_panic = ShouldPanic::Yes;

  struct Case {
    const char* name;
    const TestDescription* desc;
    std::optional<Duration> time;
    std::optional<TimeLimits> limits;
    ResultKind kind;
  };
  const Case cases[] = {
      {"below critical", &desc, Duration::from_millis(999), limits, ResultKind::Passed},
      {"at critical", &desc, Duration::from_millis(1000), limits, ResultKind::TimeLimitExceeded},
      {"report only", &desc, Duration::from_millis(5000), report_only, ResultKind::Passed},
      {"no time taken", &desc, std::nullopt, limits, ResultKind::Passed},
      {"unknown kind uses 120 s", &unknown, Duration::from_millis(119'999), limits,
       ResultKind::Passed},
      {"unknown kind at 120 s", &unknown, Duration::from_millis(120'000), limits,
       ResultKind::TimeLimitExceeded},
      {"only passing results", &failing_expected, Duration::from_millis(5000), limits,
       ResultKind::FailedWithMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settle_result(*c.desc, std::nullopt, c.time, c.limits).kind, c.kind);
  }
}

}  // namespace
}  // namespace harness
