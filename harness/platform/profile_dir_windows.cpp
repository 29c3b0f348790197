#include <windows.h>
// userenv.h needs the types of windows.h.
#include <userenv.h>

#include <string>

#include "harness/platform/profile_dir.h"

namespace harness {

std::optional<std::filesystem::path> profile_directory() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return std::nullopt;
  }
  DWORD size = 0;
  // The first call only reports the buffer size needed.
  GetUserProfileDirectoryW(token, nullptr, &size);
  std::wstring buffer(size, L'\0');
  const bool ok = size != 0 && GetUserProfileDirectoryW(token, buffer.data(), &size);
  CloseHandle(token);
  if (!ok) {
    return std::nullopt;
  }
  buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
  return std::filesystem::path(buffer);
}

}  // namespace harness
