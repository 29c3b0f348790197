#include <windows.h>

#include <vector>

#include "soak/commands/executable_path.h"

namespace soak {

std::optional<std::filesystem::path> own_executable_path(std::string_view) {
  // Grow the buffer until the whole path fits: a full buffer means it may have been cut short.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::nullopt;
    }
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length));
    }
    if (buffer.size() >= 32768) {
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool is_executable(const std::filesystem::path& path) {
  std::error_code error;
  DWORD kind = 0;
  return std::filesystem::is_regular_file(path, error) &&
         ::GetBinaryTypeW(path.c_str(), &kind) != 0;
}

}  // namespace soak
