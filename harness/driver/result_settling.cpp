#include "harness/driver/result_settling.h"

#include <cstdint>
#include <cstdio>

namespace harness {
namespace {

std::string location_text(const TestDescription& desc) {
  if (desc.source_file.empty()) {
    return {};
  }
  return " at " + std::string(desc.source_file) + ":" + std::to_string(desc.start_line) + ":" +
         std::to_string(desc.start_column);
}

void append_code_point_escape(std::string& out, std::uint32_t code_point) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(code_point));
  out += buffer;
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      append_code_point_escape(out, byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080 to U+009F, the second block of control characters.
      append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

TestResult settle_result(const TestDescription& desc, const std::optional<PanicPayload>& raised,
                         const std::optional<Duration>& exec_time,
                         const std::optional<TimeLimits>& time_limits) {
  TestResult result = TestResult::passed();
  if (desc.should_panic == ShouldPanic::No) {
    result = raised ? TestResult::failed() : TestResult::passed();
  } else if (!raised) {
    result =
        TestResult::failed_with_message("test did not panic as expected" + location_text(desc));
  } else if (desc.should_panic == ShouldPanic::YesWithMessage) {
    const std::string_view expected = desc.expected_panic_text;
    if (!raised->text) {
      result = TestResult::failed_with_message(
          "expected panic with string value,\n found non-string value: `" + raised->type_name +
          "`\n     expected substring: " + quoted_form(expected));
    } else if (raised->text->find(expected) == std::string::npos) {
      result = TestResult::failed_with_message(
          "panic did not contain expected string\n      panic message: " +
          quoted_form(*raised->text) + "\n expected substring: " + quoted_form(expected));
    }
  }
  if (result.kind == ResultKind::Passed && time_limits && time_limits->fail_on_excess &&
      exec_time && *exec_time >= time_limits->for_kind(desc.kind).critical) {
    result = TestResult::time_limit_exceeded();
  }
  return result;
}

}  // namespace harness
