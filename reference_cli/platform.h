#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace reference_cli {

// The id of this process.
std::uint64_t current_process_id();

// Which standard streams the process was started without.
struct StandardStreams {
  bool input_closed = false;
  bool output_closed = false;
};

// Call first. Puts the null device on each of standard input, output and error that was closed,
// so that no file opened later takes its place (a lock file on descriptor 1 would receive the
// bodies), makes the streams carry bytes unchanged, and turns a write to a closed pipe into an
// error instead of a signal. Returns which streams were closed.
StandardStreams prepare_standard_streams();

// The whole content of a file; nothing when it cannot be read. The read never stands in the way
// of another process that renames or removes the file at the same moment (on Windows an open
// handle can, unless it shares delete access).
std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// The value of an environment variable as a path; nothing when it is unset or empty.
std::optional<std::filesystem::path> environment_path(const char* name);

// How far a write got: the bytes that went out and, when it stopped short, why.
struct WriteOutcome {
  std::size_t written = 0;
  std::error_code error;
};

// Writes all of `bytes` to standard output. A full non-blocking output is waited on until it can
// take more, never reported as an error.
WriteOutcome write_standard_output(std::string_view bytes);

// Creates `dir` and its missing parents, readable by this user alone. Directories that exist are
// left as they are.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Creates `file`, which must not exist yet, readable by this user alone, and writes `bytes` to it.
// Never follows a symbolic link. Reports the system's own error.
std::error_code write_new_private_file(const std::filesystem::path& file, std::string_view bytes);

// Renames `from` to `to`, replacing a file already there, in one step: a reader sees the old file
// or the new one. Reports the system's own error.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `file` (readable by this user alone) if it is missing and sets its modification time to
// now. Never follows a symbolic link: a link there is an error.
std::error_code touch_private_file(const std::filesystem::path& file);

// The content of a message file, read whole without following a symbolic link.
struct FileContent {
  std::string bytes;
  std::error_code error;     // why it could not be read (out of memory included)
  bool not_regular = false;  // a directory, link, pipe or device: never read
};

// Reads `file` whole, with room for one more byte held in reserve, so that the caller can append
// a line feed without copying.
FileContent read_regular_file(const std::filesystem::path& file);

}  // namespace reference_cli
