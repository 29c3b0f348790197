/*
 * Compares whole lines from log_result_line, line feed included, for a table of outcomes with and
 * without a time.
 */
#include "harness/driver/log_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace harness {
namespace {

TEST(LogResultLine, WritesOutcomeNameAndTime) {
  TestDescription desc;
  desc.name = "n";
  // A copy, so the two descriptions differ only in the reason for ignoring.
  TestDescription with_reason = desc;
  with_reason.ignore_message = "later";
  struct Case {
    const char* name;
    // Points to one of the two descriptions above, which outlive the table.
    const TestDescription* desc;
    TestResult result;
    std::optional<Duration> time;
    std::string line;
  };
  // Times read as seconds with three decimals, so 2 ms gives 0.002s.
  const Case cases[] = {
      {"ok", &desc, TestResult::passed(), std::nullopt, "ok n\n"},
      {"ok timed", &desc, TestResult::passed(), Duration::from_millis(1500), "ok n <1.500s>\n"},
      {"failed", &desc, TestResult::failed(), std::nullopt, "failed n\n"},
      {"message", &desc, TestResult::failed_with_message("m"), std::nullopt, "failed: m n\n"},
      {"ignored", &desc, TestResult::ignored(), std::nullopt, "ignored n\n"},
      {"ignored why", &with_reason, TestResult::ignored(), std::nullopt, "ignored: later n\n"},
      {"time limit", &desc, TestResult::time_limit_exceeded(), Duration::from_millis(2),
       "failed (time limit exceeded) n <0.002s>\n"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(log_result_line(*c.desc, c.result, c.time), c.line);
  }
}

}  // namespace
}  // namespace harness
