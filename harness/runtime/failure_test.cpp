/*
 * Pins the exact wording of failure reports and messages, and checks that passing checks raise
 * nothing. failure_of turns a raised TestFailure into a value, so that a table of cases can
 * compare its message and location.
 */
#include "harness/runtime/failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace harness {
namespace {

// Line and column differ, so swapping them would show; the backslash must come out as it went in.
constexpr SourceLocation kAt{"tests\\stream_hook_race.cpp", 261, 5};

// An empty result means the body returned normally. An exception of another type is not caught
// here and leaves the function.
std::optional<TestFailure> failure_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const TestFailure& failure) {
    return failure;
  }
  return std::nullopt;
}

TEST(FailureReport, HasTheExactLayout) {
  EXPECT_EQ(failure_report("stream_and_hook_check_deliver_exactly_once", 4242, kAt, "boom\nmore"),
            "\nthread 'stream_and_hook_check_deliver_exactly_once' (4242) panicked at "
            "tests\\stream_hook_race.cpp:261:5:\nboom\nmore\n");
}

TEST(FailureForms, MessagesAreExact) {
  // Expected texts are built from enoent.message(), because its wording depends on the platform.
  const std::error_code enoent = std::make_error_code(std::errc::no_such_file_or_directory);
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* name;
    std::function<void()> body;
    std::string message;
  };
  const Case cases[] = {
      {"step with an error", [&] { fail_with_error("spawn failed", enoent, kAt); },
       "spawn failed: " + enoent.message()},
      {"step that found nothing", [] { fail_missing("stream child stdout missing", kAt); },
       "stream child stdout missing"},
      {"unchecked error", [&] { (void)unwrap(Result<int>(enoent), kAt); },
       "a step that had to succeed returned an error: " + enoent.message()},
      {"unchecked absent value", [] { (void)unwrap(std::optional<int>(), kAt); },
       "a value that had to be present was absent"},
      {"equality", [] { check_eq(2, 1, "total\nwith \"quotes\"", kAt); },
       "assertion `left == right` failed: total\nwith \"quotes\"\n  left: 2\n right: 1"},
      {"signed equality", [] { check_eq_signed(-1, 0, "send must exit 0; stderr: ", kAt); },
       "assertion `left == right` failed: send must exit 0; stderr: \n  left: -1\n right: 0"},
      {"overflow", [] { (void)checked_add(kMax, 1, kAt); }, "attempt to add with overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TestFailure> failure = failure_of(c.body);
    // Stops the test when nothing was raised, as the lines below dereference the optional.
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), c.message);
    EXPECT_EQ(failure->location().file, kAt.file);
    EXPECT_EQ(failure->location().line, kAt.line);
    EXPECT_EQ(failure->location().column, kAt.column);
  }
}

TEST(FailureForms, PassingChecksDoNotRaise) {
  EXPECT_FALSE(failure_of([] { check_eq(1, 1, "m", kAt); }));
  EXPECT_FALSE(failure_of([] { check_eq_signed(0, 0, "m", kAt); }));
  // The largest sum that still fits: max - 1 plus 1 is exactly max and must not count as overflow.
  EXPECT_EQ(checked_add(std::numeric_limits<std::uint64_t>::max() - 1, 1, kAt),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(unwrap(Result<int>(7), kAt), 7);
  EXPECT_EQ(unwrap(std::optional<int>(8), kAt), 8);
}

}  // namespace
}  // namespace harness
