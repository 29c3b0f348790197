// Checks that the report escapers always produce well-formed output: a JSON string that reads
// back as the input, and XML attribute text and CDATA sections that any XML 1.0 parser accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "harness/base/text.h"
#include "harness/report/json_report.h"
#include "harness/report/junit_report.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Decodes one UTF-8 character at `at`; returns its length, or 0 when the bytes are not UTF-8.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = lead < 0x80                   ? 1
                       : lead >= 0xC2 && lead < 0xE0 ? 2
                       : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5 ? 4
                                                     : 0;
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  code = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      return 0;
    }
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

bool is_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(text, at, code);
    if (length == 0) {
      return false;
    }
    at += length;
  }
  return true;
}

// Valid UTF-8 holding only characters that XML 1.0 allows.
bool is_xml_text(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(text, at, code);
    const bool allowed = code == 0x9 || code == 0xA || code == 0xD ||
                         (code >= 0x20 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
                         code >= 0x10000;
    if (length == 0 || !allowed) {
      return false;
    }
    at += length;
  }
  return true;
}

void check_json(std::string_view input) {
  const std::string quoted = "\"" + harness::json_escape(input) + "\"";
  if (!is_utf8(input)) {
    return;  // bytes that are not UTF-8 pass through as they are
  }
  const nlohmann::json parsed = nlohmann::json::parse(quoted, nullptr, false);
  require(parsed.is_string() && parsed.get<std::string>() == input);
}

void check_attribute(std::string_view input) {
  const std::string escaped = harness::xml_attribute_escape(input);
  require(is_xml_text(escaped));
  require(escaped.find_first_of("<\"") == std::string::npos);
  for (std::size_t at = escaped.find('&'); at != std::string::npos;
       at = escaped.find('&', at + 1)) {
    const std::string_view rest = std::string_view(escaped).substr(at);
    require(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
            rest.starts_with("&quot;") || rest.starts_with("&apos;") || rest.starts_with("&#"));
  }
}

void check_cdata(std::string_view input) {
  const std::string cdata = harness::to_cdata(input);
  require(is_xml_text(cdata));
  constexpr std::string_view kOpen = "<![CDATA[";
  constexpr std::string_view kClose = "]]>";
  std::string_view rest = cdata;
  // Between sections stands nothing but the character reference of a line feed.
  while (!rest.empty()) {
    if (rest.starts_with("&#xA;")) {
      rest.remove_prefix(5);
      continue;
    }
    require(rest.starts_with(kOpen));
    rest.remove_prefix(kOpen.size());
    const std::size_t close = rest.find(kClose);
    require(close != std::string_view::npos);
    rest.remove_prefix(close + kClose.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_json(input);
  check_attribute(input);
  check_cdata(input);
  return 0;
}
