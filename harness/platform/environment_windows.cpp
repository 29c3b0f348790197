#include <windows.h>

#include <string>

#include "harness/platform/environment.h"
#include "harness/platform/utf16.h"

namespace harness {
Environment process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::wstring wide_name = utf8_to_utf16(name);
    // The first call asks for the size; the value may change in between, so retry until it fits.
    std::wstring value(64, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
          return std::nullopt;
        }
        return std::string();
      }
      if (length < value.size()) {
        value.resize(length);
        // A value that is not text counts as unset, like a variable that was never set.
        return utf16_to_utf8(value);
      }
      value.resize(length);
    }
  };
}

}  // namespace harness
