#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "reference_cli/platform.h"

namespace reference_cli {
namespace {

std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

bool is_open(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Closes the handle when it goes out of scope.
struct FileHandle {
  HANDLE handle;
  explicit FileHandle(HANDLE opened) : handle(opened) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (is_open(handle)) {
      ::CloseHandle(handle);
    }
  }
};

// How long a replace may wait for the readers that hold the target open.
constexpr std::chrono::seconds kReplaceRetryTime{1};

// Largest piece handed to one ReadFile or WriteFile, whose counts are 32-bit.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

std::error_code write_all(HANDLE file, std::string_view bytes, std::size_t& written) {
  while (written < bytes.size()) {
    const auto piece = static_cast<DWORD>(std::min(bytes.size() - written, kMaxPiece));
    DWORD count = 0;
    if (!::WriteFile(file, bytes.data() + written, piece, &count, nullptr)) {
      return last_error();
    }
    if (count == 0) {
      ::Sleep(1);  // a full pipe in no-wait mode: wait for room as a blocking write would
    }
    written += count;
  }
  return {};
}

}  // namespace

std::uint64_t current_process_id() {
  return ::GetCurrentProcessId();
}

// Files opened later are handles, never C runtime descriptors 0 to 2, so nothing can take the
// place of a missing standard stream here; only its absence is noted.
StandardStreams prepare_standard_streams() {
  const StandardStreams closed{.input_closed = !is_open(::GetStdHandle(STD_INPUT_HANDLE)),
                               .output_closed = !is_open(::GetStdHandle(STD_OUTPUT_HANDLE))};
  // Text mode would turn each line feed of a body into a carriage return and line feed.
  if (!closed.input_closed) {
    ::_setmode(::_fileno(stdin), _O_BINARY);
  }
  if (!closed.output_closed) {
    ::_setmode(::_fileno(stdout), _O_BINARY);
  }
  if (is_open(::GetStdHandle(STD_ERROR_HANDLE))) {
    ::_setmode(::_fileno(stderr), _O_BINARY);
  }
  return closed;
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

WriteOutcome write_standard_output(std::string_view bytes) {
  WriteOutcome outcome;
  outcome.error = write_all(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, outcome.written);
  return outcome;
}

// New directories inherit the access list of their parent, which in the user's profile already
// keeps other users out.
std::error_code create_private_directories(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return error;
}

std::error_code write_new_private_file(const std::filesystem::path& file, std::string_view bytes) {
  // CREATE_NEW fails on any existing entry, a link included, so no link is ever followed.
  FileHandle out(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!is_open(out.handle)) {
    return last_error();
  }
  std::size_t written = 0;
  return write_all(out.handle, bytes, written);
}

// Windows refuses to replace a file that any process holds open, however the handle shares
// access: a reader of info.json or of a stop request would otherwise make a listener fail to
// start or a stop fail. Readers hold such a file for moments, so the replace is retried while it
// is refused; a refusal that lasts is a real one and reported.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto deadline = std::chrono::steady_clock::now() + kReplaceRetryTime;
  for (;;) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return {};
    }
    const DWORD error = ::GetLastError();
    const bool held_open = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!held_open || std::chrono::steady_clock::now() >= deadline) {
      return {static_cast<int>(error), std::system_category()};
    }
    ::Sleep(1);
  }
}

std::error_code touch_private_file(const std::filesystem::path& file) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than what it points to.
  FileHandle touched(::CreateFileW(
      file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!is_open(touched.handle)) {
    return last_error();
  }
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  if (!::SetFileTime(touched.handle, nullptr, nullptr, &now)) {
    return last_error();
  }
  return {};
}

FileContent read_regular_file(const std::filesystem::path& file) {
  FileContent content;
  // Open links and folders themselves (FILE_FLAG_BACKUP_SEMANTICS admits a folder) to tell what
  // they are; their content is never read.
  FileHandle in(::CreateFileW(
      file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!is_open(in.handle)) {
    content.error = last_error();
    return content;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(in.handle, &info)) {
    content.error = last_error();
    return content;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      ::GetFileType(in.handle) != FILE_TYPE_DISK) {
    content.not_regular = true;
    return content;
  }
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  try {
    content.bytes.reserve(static_cast<std::size_t>(size) + 1);
    content.bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    content.error = std::make_error_code(std::errc::not_enough_memory);
    return content;
  }
  std::size_t got = 0;
  while (got < content.bytes.size()) {
    const auto piece = static_cast<DWORD>(std::min(content.bytes.size() - got, kMaxPiece));
    DWORD count = 0;
    if (!::ReadFile(in.handle, content.bytes.data() + got, piece, &count, nullptr)) {
      content.error = last_error();
      return content;
    }
    if (count == 0) {
      break;
    }
    got += count;
  }
  content.bytes.resize(got);
  return content;
}

}  // namespace reference_cli
