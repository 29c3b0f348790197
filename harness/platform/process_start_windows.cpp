#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "harness/platform/process_start.h"
#include "harness/platform/utf16.h"

namespace harness {

// Text mode would write each line feed as a carriage return and line feed, and end input at the
// first byte 0x1A.
void prepare_standard_streams() {
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

// The narrow argv holds the arguments in the ANSI code page, which loses every character outside
// it.
std::vector<std::string> process_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) {
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    std::optional<std::string> arg = utf16_to_utf8(wide[i]);
    if (!arg) {
      // An unpaired surrogate has no UTF-8 form; the system's own conversion stands in.
      args.assign(argv, argv + argc);
      break;
    }
    args.push_back(std::move(*arg));
  }
  ::LocalFree(wide);
  return args;
}

}  // namespace harness
