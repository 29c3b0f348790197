#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "harness/base/result.h"
#include "harness/platform/environment.h"

namespace harness {

// A terminal description from a compiled terminfo file. Capabilities are keyed by their standard
// short names ("colors", "setaf", ...); absent capabilities have no entry.
struct TerminalDescription {
  std::vector<std::string> names;
  std::map<std::string, bool, std::less<>> booleans;
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;
};

// Why a description could not be found or read. The error code's message is the text shown.
enum class TerminfoError {
  FileNotFound = 1,
  UnexpectedEnd,
  NegativeLengthField,
  NamesFieldEmpty,
  TooManyBooleans,
  TooManyNumbers,
  TooManyStringOffsets,
  NamesNotUtf8,
  MissingNamesTerminator,
  MissingNulInStringTable,
  StringOffsetOutOfRange,
  // The magic number found is added to this value; see invalid_magic_number.
  InvalidMagicNumber = 0x10000,
};

const std::error_category& terminfo_category();
std::error_code make_error_code(TerminfoError error);
// "invalid magic number, found {}" with `magic` in octal digits.
std::error_code invalid_magic_number(std::uint16_t magic);

// The file describing terminal `term`, searched through TERMINFO, TERMINFO_DIRS, the user's
// ".terminfo" and the fixed directories; only a regular file counts. Fails with
// TerminfoError::FileNotFound; an empty name, ".", "..", or a name holding a path separator finds
// nothing.
Result<std::filesystem::path> find_description_file(std::string_view term, const Environment& env);

// Reads a description in the legacy compiled terminfo format (16- or 32-bit numbers). Reads no
// more than the file holds and nothing after the string table. Fails with a TerminfoError (a path
// that exists but is no regular file is FileNotFound, and is never opened) or the error of
// opening the file.
Result<TerminalDescription> read_compiled_description(const std::filesystem::path& file);

}  // namespace harness

template <>
struct std::is_error_code_enum<harness::TerminfoError> : std::true_type {};
