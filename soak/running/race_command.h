#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "process/child_process.h"
#include "soak/running/run_environment.h"
#include "soak/running/run_request.h"

namespace soak {

// What every run of the race is given: the JSON event stream, behind the gate that allows it.
inline constexpr std::array<std::string_view, 4> kRaceArguments = {"-Z", "unstable-options",
                                                                   "--format", "json"};
inline constexpr std::string_view kGateVariable = "TOOLCHAIN_BOOTSTRAP";

// "<exe> -Z unstable-options --format json", as the help and the saved outputs show a run.
std::string race_command_line(std::string_view exe);

// The race executable and the whole environment (see run_environment) that every run gets.
struct RaceSetup {
  std::filesystem::path exe;
  EnvironmentList environment;
  // Variables a run gets on top (the perturbation's); none when empty.
  std::function<EnvironmentList(const RunRequest& run)> run_entries = nullptr;
};

// The command that makes `request`'s run: nothing inherited but what `setup` holds, the run's
// own entries, the request's pause or offset if it has one, empty standard input, and a group of
// its own, so that stopping the run reaches whatever it started.
process::ChildCommand race_command(const RaceSetup& setup, const RunRequest& request);

// The shell line that reruns `request`'s run by hand: every variable the soak sets for it (the
// gate, the settle window, the pause or offset, the perturbation's with the run's own seed),
// then the race executable and its arguments. The folders the soak owns and removes (the
// perturbation's marks and run budgets) are left out. `schedule` (SchedPerturbation's
// replay_entries) goes first: the race ignores it, --replay schedules the reruns by it.
std::string rerun_line(const RaceSetup& setup, const RunRequest& request,
                       const EnvironmentList& schedule = {});

}  // namespace soak
