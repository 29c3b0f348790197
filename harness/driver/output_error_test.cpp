/*
 * Checks the wording of output errors, both the detailed form and the driver's complete line. The
 * first test runs a table of system, generic and custom-category codes through
 * io_error_debug_text, asking the category for each system message so that the expected text
 * follows the platform. The second test spells its text out in full and is compiled only off
 * Windows.
 */
#include "harness/driver/output_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace harness {
namespace {

// Belongs to neither the system nor the generic category, so its codes take the Custom form. The
// message holds quotes and a line feed, which the expected text shows escaped.
class ScriptedCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "scripted"; }
  std::string message(int) const override { return "pipe \"closed\"\n"; }
};

#ifdef _WIN32
// System errors are Windows error numbers there: ERROR_BROKEN_PIPE, and ERROR_INVALID_FUNCTION,
// which has no kind.
constexpr int kBrokenPipe = 109;
constexpr int kUnmapped = 1;
#else
constexpr int kBrokenPipe = EPIPE;
// EDOM is a real errno value without a kind name, so it must come out as Uncategorized.
constexpr int kUnmapped = EDOM;
#endif

TEST(OutputError, DescribesErrorsInDetailedForm) {
  // An error_code keeps only a pointer to its category, so the category has to outlive the codes
  // built on it.
  static const ScriptedCategory scripted;
  struct Case {
    const char* name;
    std::error_code error;
    std::string expected;
  };
  const Case cases[] = {
      {"broken pipe", std::error_code(kBrokenPipe, std::system_category()),
       "Os { code: " + std::to_string(kBrokenPipe) + ", kind: BrokenPipe, message: \"" +
           std::error_code(kBrokenPipe, std::system_category()).message() + "\" }"},
      {"full disk", std::make_error_code(std::errc::no_space_on_device),
       "Os { code: " + std::to_string(ENOSPC) + ", kind: StorageFull, message: \"" +
           std::make_error_code(std::errc::no_space_on_device).message() + "\" }"},
      {"unmapped number", std::error_code(kUnmapped, std::system_category()),
       "Os { code: " + std::to_string(kUnmapped) + ", kind: Uncategorized, message: \"" +
           std::error_code(kUnmapped, std::system_category()).message() + "\" }"},
      {"other category", std::error_code(1, scripted),
       "Custom { kind: Other, error: \"pipe \\\"closed\\\"\\n\" }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(io_error_debug_text(c.error), c.expected);
  }
}

TEST(OutputError, FormsTheDriversErrorLine) {
#ifndef _WIN32
  EXPECT_EQ(io_error_line(std::error_code(EPIPE, std::system_category())),
            "error: io error when listing tests: Os { code: 32, kind: BrokenPipe, message: "
            "\"Broken pipe\" }\n");
#endif
}

}  // namespace
}  // namespace harness
