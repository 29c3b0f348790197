#pragma once

#include <string>
#include <string_view>

namespace harness {

// The text escaped byte by byte for a JSON string: quote, backslash and the control bytes
// (0x00-0x1F, 0x7F) are escaped; every other byte passes unchanged.
std::string json_escape(std::string_view text);

}  // namespace harness
