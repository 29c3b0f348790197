/*
 * Gives the race's invocation in two forms, as text to show and as a command to spawn. Both take
 * their arguments from kRaceArguments, so the two agree.
 */
#include "soak/race_command.h"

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
  // The run's number goes to run_entries, so its entries can differ from run to run.
  command.env = setup.run_entries
                    ? with_entries(setup.environment, setup.run_entries(request.number))
                    : setup.environment;
  if (request.hook_delay_ms) {
    command.env.emplace_back(
        request.hook_timing == HookTiming::Offset ? kHookOffsetVariable : kHookDelayVariable,
        std::to_string(*request.hook_delay_ms));
  }
  // The child's environment is what was put together above, not this process's own.
  command.inherit_env = false;
  command.stdin_mode = process::StdinMode::Empty;
  command.own_group = true;
  return command;
}

}  // namespace soak
