#pragma once

#include <string_view>

namespace race {

// Names the CLI under test for one run in place of the build's VESK_CLI_PATH: an absolute path.
inline constexpr std::string_view kCliVariable = "RACE_VESK_CLI";

}  // namespace race
