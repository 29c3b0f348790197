#include <windows.h>

#include <cwchar>
#include <string_view>

#include "harness/platform/utf16.h"
#include "soak/running/run_environment.h"

namespace soak {

EnvironmentList inherited_environment() {
  EnvironmentList list;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) {
    return list;
  }
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text(entry);
    // Names such as "=C:" (the current folder of drive C) begin with the separator itself.
    const std::size_t equals = text.find(L'=', 1);
    if (equals == std::wstring_view::npos) {
      continue;
    }
    auto name = harness::utf16_to_utf8(text.substr(0, equals));
    auto value = harness::utf16_to_utf8(text.substr(equals + 1));
    if (name && value) {
      list.emplace_back(std::move(*name), std::move(*value));
    }
  }
  ::FreeEnvironmentStringsW(block);
  return list;
}

}  // namespace soak
