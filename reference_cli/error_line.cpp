/*
 * Quotes values for error lines and writes each finished line with one call, handing the status
 * back so that a caller can report and return in one statement.
 */
#include "reference_cli/error_line.h"

#include <cstdio>

namespace reference_cli {
namespace {

constexpr std::size_t kShownBytes = 64;

bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}  // namespace

int report_error(std::string_view message, int status) {
  std::string line = "vesk: ";
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  return status;
}

std::string shown(std::string_view value) {
  std::size_t cut = value.size();
  if (cut > kShownBytes) {
    cut = kShownBytes;
    // value[cut] is the first byte left out; if it continues a character, the cut moves back. A
    // two-byte character at offsets 63 and 64 moves the cut from 64 to 63.
    while (cut > 0 && is_utf8_continuation(value[cut])) {
      --cut;
    }
  }
  std::string text = "\"";
  for (const char c : value.substr(0, cut)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      text.push_back('\\');
      text.push_back(c);
    } else if (c == '\n') {
      text += "\\n";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c == '\t') {
      text += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      // Room for the backslash, x, two hex digits and the terminating zero.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      text += escaped;
    } else {
      text.push_back(c);
    }
  }
  text.push_back('"');
  if (cut < value.size()) {
    text += "... (" + std::to_string(value.size()) + " bytes)";
  }
  return text;
}

}  // namespace reference_cli
