// Ends the product mid-run with each signal that ends a process, and closes its standard output:
// it must leave no CLI child and no sandbox home behind, and end as the signal ends a process, or
// with the output error.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/testing/eventually.h"
#include "harness/testing/temp_dir.h"
#include "process/testing/test_child.h"

namespace selftest {
namespace {

namespace fs = std::filesystem;
using process::testing::Clock;
using namespace std::chrono_literals;

// The info.json that the listener published below `tmp`, once there is one.
std::optional<fs::path> find_info_json(const fs::path& tmp) {
  std::error_code error;
  for (const auto& home : fs::directory_iterator(tmp, error)) {
    for (const auto& listener : fs::directory_iterator(home.path() / ".zeb" / "veskery", error)) {
      if (fs::exists(listener.path() / "info.json", error)) {
        return listener.path() / "info.json";
      }
    }
  }
  return std::nullopt;
}

// The processes that still run with a home below `tmp`: what a run left behind.
std::vector<std::int64_t> processes_with_home_below(const fs::path& tmp) {
  std::vector<std::int64_t> found;
  const std::string marker = "HOME=" + tmp.string() + "/";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(environ), {}};
    const std::int64_t pid = std::stoll(name);
    if (text.find(marker) != std::string::npos && process::testing::process_running(pid)) {
      found.push_back(pid);
    }
  }
  return found;
}

// Runs the product with its sandbox homes in a private folder and, when `before` holds, sends
// `signal`; then nothing may be left of the run: no process of its homes, no home.
process::testing::ChildRun run_and_signal(int signal,
                                          const std::function<void(const fs::path&)>& before) {
  // A private folder for the product's sandbox homes, so that what is left can be counted.
  const harness::fixture::TempDir dir("signal_test");
  const fs::path& tmp = dir.path();
  process::ChildCommand command{
      STREAM_HOOK_RACE_PATH, {}, {{"TMPDIR", tmp.string()}}, process::StdinMode::Empty};
  process::testing::TestChild product(command, std::nullopt);
  before(tmp);
  EXPECT_EQ(::kill(static_cast<pid_t>(product.pid()), signal), 0);
  process::testing::ChildRun run = product.finish(Clock::now() + 20s);
  EXPECT_FALSE(run.timed_out);
  // What was killed before the product ended is reaped by whoever adopted it.
  harness::fixture::eventually([&] { return processes_with_home_below(tmp).empty(); }, 10s, 5ms);
  EXPECT_EQ(processes_with_home_below(tmp), std::vector<std::int64_t>{})
      << "a CLI child outlived the product";
  EXPECT_TRUE(fs::is_empty(tmp)) << "a sandbox home outlived the product";
  return run;
}

// Waits until the listener has published info.json below `tmp`.
void wait_for_live_listener(const fs::path& tmp) {
  ASSERT_TRUE(
      harness::fixture::eventually([&] { return find_info_json(tmp).has_value(); }, 20s, 5ms))
      << "no listener started";
}

// Core files of SIGQUIT and the like stay out of the build folder.
void forbid_core_files() {
  rlimit none{};
  ::getrlimit(RLIMIT_CORE, &none);
  none.rlim_cur = 0;
  ::setrlimit(RLIMIT_CORE, &none);
}

TEST(SignalCleanup, EverySignalThatEndsTheProcessCleansUpFirst) {
  forbid_core_files();
  for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                           SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ}) {
    SCOPED_TRACE(::strsignal(signal));
    const process::testing::ChildRun run = run_and_signal(signal, wait_for_live_listener);
    EXPECT_EQ(run.signal, signal) << "exit code " << run.exit_code << "; " << run.err;
  }
}

TEST(SignalCleanup, SignalsAtAnyMomentOfARun) {
  forbid_core_files();
  for (const int signal : {SIGQUIT, SIGUSR1, SIGALRM}) {
    for (const auto moment : {100ms, 300ms, 500ms}) {
      SCOPED_TRACE(std::string(::strsignal(signal)) + " at " + std::to_string(moment.count()) +
                   " ms");
      const process::testing::ChildRun run =
          run_and_signal(signal, [&](const fs::path&) { std::this_thread::sleep_for(moment); });
      EXPECT_EQ(run.signal, signal) << "exit code " << run.exit_code << "; " << run.err;
    }
  }
}

TEST(OutputError, AClosedStandardOutputEndsTheRunWithStatus101) {
  const harness::fixture::TempDir dir("signal_test");
  const fs::path& tmp = dir.path();
  process::ChildCommand command{
      STREAM_HOOK_RACE_PATH, {}, {{"TMPDIR", tmp.string()}}, process::StdinMode::Empty};
  process::ChildProcess product = process::ChildProcess::spawn(command).value();
  // Its reader gone, the product's first write finds the pipe closed.
  (void)product.take_stdout();
  process::ChildOutput output;
  const auto deadline = Clock::now() + 20s;
  while (product.read_some_outputs(output, deadline).value() && Clock::now() < deadline) {
  }
  const int code = product.wait().value();
  EXPECT_EQ(product.end_signal(), std::nullopt) << "ended by a signal";
  EXPECT_EQ(code, 101);
  EXPECT_EQ(output.err,
            "error: io error when listing tests: Os { code: 32, kind: BrokenPipe, message: "
            "\"Broken pipe\" }\n");
  EXPECT_TRUE(fs::is_empty(tmp)) << "a sandbox home outlived the product";
}

}  // namespace
}  // namespace selftest
