// Feeds the command-line parser argument lists and environment values split out of the input at
// NUL bytes. The variables whose invalid values end the process on purpose are left unset, so a
// run never mistakes that exit for a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/cli/run_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(data[i]);
    }
  }
  // The first three parts are the values of the variables that cannot end the process.
  std::vector<std::optional<std::string>> values(3);
  std::size_t next = 0;
  for (; next < 3 && next + 1 < parts.size(); ++next) {
    if (!parts[next].empty()) {
      values[next] = parts[next];
    }
  }
  std::vector<std::string> args{"stream_hook_race"};
  args.insert(args.end(), parts.begin() + static_cast<std::ptrdiff_t>(next), parts.end());
  const harness::Environment env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "TOOLCHAIN_BOOTSTRAP") {
      return values[0];
    }
    if (name == "TEST_NOCAPTURE") {
      return values[1];
    }
    if (name == "TEST_SHUFFLE") {
      return values[2];
    }
    return std::nullopt;
  };
  (void)harness::parse_command_line(args, env);
  return 0;
}
