#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "soak/commands/cli_choice.h"

namespace soak {

// race_soak with `args` (those after the program name): makes the runs and reports them. The
// exit status. `argv0` helps find the race executable beside race_soak, and `build` is the CLI
// that one drives.
int run_soak_command(const std::vector<std::string>& args, std::string_view argv0,
                     const BuildCli& build);

}  // namespace soak
