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

race::ChildCommand race_command(const std::filesystem::path& exe, const RunRequest& request) {
  race::ChildCommand command;
  command.program = exe;
  command.args.assign(kRaceArguments.begin(), kRaceArguments.end());
  command.env = {{std::string(kGateVariable), "1"}};
  if (request.hook_delay_ms) {
    command.env.emplace_back("RACE_HOOK_DELAY_MS", std::to_string(*request.hook_delay_ms));
  }
  command.stdin_mode = race::StdinMode::Empty;
  return command;
}

}  // namespace soak
