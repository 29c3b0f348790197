#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "race/child_process.h"
#include "soak/run_request.h"

namespace soak {

// What every run of the race is given: the JSON event stream, behind the gate that allows it.
inline constexpr std::array<std::string_view, 4> kRaceArguments = {"-Z", "unstable-options",
                                                                   "--format", "json"};
inline constexpr std::string_view kGateVariable = "TOOLCHAIN_BOOTSTRAP";

// "<exe> -Z unstable-options --format json", as the help and the saved outputs show a run.
std::string race_command_line(std::string_view exe);

// The command that makes `request`'s run of `exe`, with empty standard input.
race::ChildCommand race_command(const std::filesystem::path& exe, const RunRequest& request);

}  // namespace soak
