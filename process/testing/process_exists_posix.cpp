#include <errno.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "process/testing/test_child.h"

namespace process::testing {

bool process_exists(std::int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool process_running(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
  }
  std::string line;
  std::getline(stat, line);
  // The state follows the name, which is in parentheses and may hold any character.
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && line.size() > after_name + 2 &&
         line[after_name + 2] != 'Z' && line[after_name + 2] != 'X';
}

}  // namespace process::testing
