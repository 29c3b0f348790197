// race_soak: runs the race test executable many times and reports its failure rate, or merges
// the reports of soaks run elsewhere.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "process/child_process.h"
#include "soak/commands/cli_choice.h"
#include "soak/commands/merge_command.h"
#include "soak/commands/soak_command.h"

int main(int argc, char** argv) {
  // Nothing but memory exhaustion throws here; it is a failure, never a pass.
  try {
    // A run's processes that leave it stay this process's descendants, to be ended with it.
    (void)process::adopt_orphans();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == "merge") {
      return soak::run_merge_command({args.begin() + 1, args.end()});
    }
    const int status = soak::run_soak_command(args, argc > 0 ? argv[0] : "", soak::build_cli());
    // Runs that ended by themselves are swept after at most a second, and the last of them may
    // be younger than that.
    (void)process::end_adopted_processes();
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "race_soak: %s\n", error.what());
    return 1;
  }
}
