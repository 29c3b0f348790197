#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace selftest {

struct ProcessOutput {
  std::string out;
  std::string err;
  // The exit status, or -1 when the process ended by a signal or was killed on timeout.
  int status = -1;
  bool timed_out = false;
};

// Runs `program` with `argv` (argv[0] included, as the program will see it) and exactly the
// environment `env` ("NAME=value" entries), standard input empty. Collects both outputs; kills
// the process when it outlives `timeout`.
ProcessOutput run_process(const std::string& program, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env, std::chrono::milliseconds timeout);

}  // namespace selftest
