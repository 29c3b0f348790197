#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reference_cli/platform.h"

namespace reference_cli {

std::uint64_t current_process_id() {
  return ::GetCurrentProcessId();
}

// Text mode would turn each line feed of a body into a carriage return and line feed.
void prepare_standard_streams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

// A consumer that loses the race for a message has the file open for its rename attempt, with
// delete access; a read that does not share delete access would fail with a sharing violation
// and strand the message.
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  std::string content;
  char chunk[8192];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ::ReadFile(handle, chunk, sizeof chunk, &got, nullptr) != 0) && got != 0) {
    content.append(chunk, got);
  }
  ::CloseHandle(handle);
  if (!ok) {
    return std::nullopt;
  }
  return content;
}

std::optional<std::filesystem::path> environment_path(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (value == nullptr || *value == L'\0') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

}  // namespace reference_cli
