// Ends the product mid-run with each signal that it cleans up after: it must leave no listener and
// no sandbox home behind, and end as the signal ends a process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "race/testing/test_child.h"

namespace selftest {
namespace {

namespace fs = std::filesystem;
using race::testing::Clock;
using namespace std::chrono_literals;

// A private temporary directory for the product's sandbox homes, so that what is left can be
// counted.
fs::path make_private_dir() {
  std::string name = (fs::temp_directory_path() / "signal-test-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  return name;
}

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

// Running: it exists and is not a zombie waiting to be reaped by whoever adopted it.
bool process_running(std::int64_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
  }
  std::string line;
  std::getline(stat, line);
  const std::size_t after_name = line.rfind(')');
  return after_name != std::string::npos && line.size() > after_name + 2 &&
         line[after_name + 2] != 'Z' && line[after_name + 2] != 'X';
}

TEST(SignalCleanup, LeavesNoListenerNoHomeAndEndsByTheSignal) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    const fs::path tmp = make_private_dir();
    race::ChildCommand command{
        STREAM_HOOK_RACE_PATH, {}, {{"TMPDIR", tmp.string()}}, race::StdinMode::Empty};
    race::testing::TestChild product(command, std::nullopt);

    // Once the listener has published info.json it is live, and its pid is in the file.
    const auto deadline = Clock::now() + 20s;
    std::optional<fs::path> info;
    while (!(info = find_info_json(tmp)) && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(info) << "no listener started";
    nlohmann::json parsed;
    while ((parsed = nlohmann::json::parse(std::ifstream(*info), nullptr, false)).is_discarded() &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const std::int64_t listener = parsed.value("pid", std::int64_t{0});
    ASSERT_NE(listener, 0);

    ASSERT_EQ(::kill(static_cast<pid_t>(product.pid()), signal), 0);
    const race::testing::ChildRun run = product.finish(Clock::now() + 20s);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.signal, signal) << "exit code " << run.exit_code << "; " << run.err;

    // The listener was killed before the product ended; whoever adopted it reaps it.
    while (process_running(listener) && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(process_running(listener)) << "the listener outlived the product";
    EXPECT_TRUE(fs::is_empty(tmp)) << "a sandbox home outlived the product";
    fs::remove_all(tmp);
  }
}

}  // namespace
}  // namespace selftest
