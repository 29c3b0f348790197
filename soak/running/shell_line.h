#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "soak/running/run_environment.h"

namespace soak {

// A command as a POSIX shell line: the variables as NAME=VALUE words, then the program and its
// arguments, each word quoted as the shell needs it.
struct ShellCommand {
  EnvironmentList variables;
  std::string program;
  std::vector<std::string> args;
};

// The line that a shell runs as `command`: plain words stand bare, others in single quotes.
std::string shell_line(const ShellCommand& command);

// `line` read back as shell_line writes it (single and double quotes, backslashes, blanks
// between words; the leading NAME=VALUE words are the variables); nullopt for anything else, such
// as an unclosed quote or a line with no program.
std::optional<ShellCommand> parse_shell_line(std::string_view line);

}  // namespace soak
