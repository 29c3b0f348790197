#pragma once

#include <string_view>

namespace race {

// The absolute path of the CLI under test, fixed when the executable is built (VESK_CLI_PATH).
std::string_view configured_cli_path();

}  // namespace race
