#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace harness {

// Conversions at the Windows API boundary, defined for Windows builds only (utf16_windows.cpp):
// the wide calls take and give UTF-16, the rest of the harness holds UTF-8.

// UTF-16 of a UTF-8 text; an invalid sequence becomes U+FFFD.
std::wstring utf8_to_utf16(std::string_view text);

// UTF-8 of a UTF-16 text; nullopt when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::wstring_view wide);

}  // namespace harness
