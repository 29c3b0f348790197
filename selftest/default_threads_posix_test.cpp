// The harness's default number of test threads, seen from the outside: the processors the
// executable may use, however many the machine has.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "harness/platform/usable_processors.h"
#include "harness/testing/taskset_posix.h"
#include "process/testing/test_child.h"

namespace selftest {
namespace {

// The most tests concurrency_probe saw running at once (it has three).
int most_at_once(const std::string& out) {
  int most = 0;
  const std::regex line("at once: ([0-9]+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    most = std::max(most, std::stoi((*it)[1]));
  }
  return most;
}

TEST(DefaultThreads, RunAsManyTestsAtOnceAsTheProcessorsItMayUse) {
  const std::optional<std::filesystem::path> taskset = harness::fixture::taskset_program();
  ASSERT_TRUE(taskset) << "taskset (util-linux) is not installed";
  const int unpinned = static_cast<int>(std::min(harness::usable_processors(), 3u));
  for (const int processors : {1, 2, 0}) {
    SCOPED_TRACE(processors);
    process::ChildCommand command;
    command.program = CONCURRENCY_PROBE_PATH;
    if (processors != 0) {
      std::optional<std::vector<std::string>> pin = harness::fixture::pin_to_processors(processors);
      if (!pin) {
        continue;  // this test itself runs on fewer
      }
      command.program = *taskset;
      command.args = *pin;
      command.args.push_back(CONCURRENCY_PROBE_PATH);
    }
    command.args.push_back("--show-output");
    // Nothing of this process's environment, TEST_THREADS in particular.
    command.inherit_env = false;
    command.env = {{"TERM", "dumb"}};
    command.stdin_mode = process::StdinMode::Empty;
    const process::testing::ChildRun run =
        process::testing::run_child(command, std::nullopt, std::chrono::seconds(60));
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(most_at_once(run.out), processors != 0 ? processors : unpinned) << run.out;
  }
}

}  // namespace
}  // namespace selftest
