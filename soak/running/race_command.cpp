/*
 * Builds the command that starts one run of the race and the shell line that repeats it by hand.
 * rerun_line gets its values by calling race_command with the same request and filtering the
 * result, so the two can't drift apart.
 */
#include "soak/running/race_command.h"

#include <algorithm>

#include "perturb/perturbation.h"
#include "race/cli_variable.h"
#include "soak/running/shell_line.h"

namespace soak {

std::string race_command_line(std::string_view exe) {
  std::string line(exe);
  for (const std::string_view argument : kRaceArguments) {
    line += " ";
    line += argument;
  }
  return line;
}

process::ChildCommand race_command(const RaceSetup& setup, const RunRequest& request) {
  process::ChildCommand command;
  command.program = setup.exe;
  command.args.assign(kRaceArguments.begin(), kRaceArguments.end());
  command.env = setup.run_entries ? with_entries(setup.environment, setup.run_entries(request))
                                  : setup.environment;
  // Appended without looking for an earlier value, since an environment made by run_environment
  // holds neither name. A wait of 0 is still passed on, because only nullopt means the race's
  // default.
  if (request.hook_timing_ms) {
    command.env.emplace_back(
        request.hook_timing == HookTiming::Offset ? kHookOffsetVariable : kHookDelayVariable,
        std::to_string(*request.hook_timing_ms));
  }
  command.inherit_env = false;
  command.stdin_mode = process::StdinMode::Empty;
  command.own_group = true;
  return command;
}

std::string rerun_line(const RaceSetup& setup, const RunRequest& request,
                       const EnvironmentList& schedule) {
  const process::ChildCommand command = race_command(setup, request);
  // Called a second time for the names alone; the values shown come from command.env. Both calls
  // must therefore name the same variables.
  const EnvironmentList entries =
      setup.run_entries ? setup.run_entries(request) : EnvironmentList();
  EnvironmentList shown = schedule;
  const auto set_by_soak = [&](std::string_view name) {
    // Tested first, as these two may be among the run's entries and would otherwise match below.
    if (name == perturb::kFsCountsVariable || name == perturb::kFsBudgetFileVariable) {
      return false;
    }
    // The CLI that --cli chose too: a rerun without it would drive the race's own.
    if (name == kGateVariable || name == kSettleVariable || name == kHookDelayVariable ||
        name == kHookOffsetVariable || name == race::kCliVariable) {
      return true;
    }
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& entry) { return entry.first == name; });
  };
  for (const auto& entry : command.env) {
    if (set_by_soak(entry.first)) {
      shown.push_back(entry);
    }
  }
  return shell_line({shown, command.program.string(), command.args});
}

}  // namespace soak
