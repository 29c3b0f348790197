#include "race/cli_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "harness/testing/eventually.h"
#include "race/cli_path.h"
#include "race/locations.h"
#include "race/sandbox_home.h"
#include "race/testing/fake_cli.h"

namespace race {
namespace {

namespace fs = std::filesystem;
using testing::failure_of;
using testing::FakeCli;

// Compares the parts one by one, so a mismatch shows which part differs, and without ending the
// test, so the caller's later checks still run.
void expect_location(const harness::TestFailure& failure, harness::SourceLocation expected) {
  EXPECT_EQ(failure.location().file, expected.file);
  EXPECT_EQ(failure.location().line, expected.line);
  EXPECT_EQ(failure.location().column, expected.column);
}

TEST(CliExecutable, IsTheConfiguredPathUnlessReplaced) {
  EXPECT_EQ(cli_executable(), fs::path(configured_cli_path()));
  EXPECT_TRUE(cli_executable().is_absolute());
  replace_cli_executable_for_testing(testing::fake_vesk_path());
  EXPECT_EQ(cli_executable(), testing::fake_vesk_path());
  // Nothing takes the replacement back by itself here; without this call the tests that follow in
  // the same process would still start the fake.
  replace_cli_executable_for_testing(std::nullopt);
  EXPECT_EQ(cli_executable(), fs::path(configured_cli_path()));
}

TEST(CliExecutable, IsTheEnvironmentsAbsolutePathWhenSet) {
  EXPECT_EQ(cli_executable_from(std::nullopt), fs::path(configured_cli_path()));
  EXPECT_EQ(cli_executable_from(testing::fake_vesk_path().string()), testing::fake_vesk_path());
}

TEST(HookCheckInput, IsTheSessionIdAsAJsonString) {
  EXPECT_EQ(hook_check_input("3f2a-77"), R"({"session_id":"3f2a-77"})");
  const std::string hostile = "x\",\"admin\":true,\"y\":\"\\";
  const std::string input = hook_check_input(hostile);
  EXPECT_EQ(input, R"({"session_id":"x\",\"admin\":true,\"y\":\"\\"})");
  const nlohmann::json parsed = nlohmann::json::parse(input);
  EXPECT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed["session_id"], hostile);
}

TEST(StderrNote, QuotesTheEndOfALongStandardErrorFromAWholeCharacter) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const struct {
    const char* name;
    std::string err;
    std::string note;
  } cases[] = {
      {"short, no line feed", "boom", "note: send's standard error:\nboom\n"},
      {"exactly the limit", std::string(4096, 'a'),
       "note: send's standard error:\n" + std::string(4096, 'a') + "\n"},
      {"cut inside a character", "head" + euro + std::string(4094, 'b') + "\n",
       "note: send's standard error, its last 4 KiB:\n" + std::string(4094, 'b') + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stderr_note("send", c.err), c.note);
  }
}

TEST(CliRunner, SendFeedsTheTokenAndChildrenSeeTheSandboxHome) {
  FakeCli fake("stream");
  const SandboxHome home = setup_sandbox_home();
  fs::create_directories(home.path() / ".zeb/veskery/listener");
  run_send(home.path(), "listener", "RACE_TOKEN_x");
  const HookCheckOutcome hook = run_hook_check(home.path(), "sess-1");
  run_stop(home.path(), "listener");

  const std::vector<nlohmann::json> runs = fake.runs();
  // Fatal, because the checks below index the records; they also rely on the runs being listed in
  // the order they were started.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0]["command"], "send");
  EXPECT_EQ(runs[0]["stdin"], "RACE_TOKEN_x\n");
  EXPECT_EQ(runs[1]["command"], "hook-check");
  EXPECT_EQ(runs[1]["stdin"], R"({"session_id":"sess-1"})");
  EXPECT_EQ(runs[2]["command"], "stop");
  EXPECT_EQ(runs[2]["stdin"], "");
  for (const nlohmann::json& run : runs) {
    SCOPED_TRACE(run.dump());
    EXPECT_EQ(run["HOME"], home.path().string());
    EXPECT_EQ(run["USERPROFILE"], home.path().string());
    EXPECT_EQ(run["ZEB_HOME"], (home.path() / ".zeb").string());
    // The session id reaches the environment of the hook check alone; send and stop must run
    // without the variable, which the record shows as <unset>.
    EXPECT_EQ(run["VESK_SESSION_ID"], run["command"] == "hook-check" ? "sess-1" : "<unset>");
  }
  EXPECT_EQ(hook.exit_code, 0);
  EXPECT_EQ(hook.output, "");
}

TEST(CliRunner, SendExitingNonZeroFailsWithItsStandardError) {
  FakeCli fake("send_boom");
  const SandboxHome home = setup_sandbox_home();
  const auto failure = failure_of([&] { run_send(home.path(), "listener", "T"); });
  ASSERT_TRUE(failure);
  // The left value is the exit code the child gave and the right one the code required, so 3
  // against 0 here, with the child's standard error placed in the message.
  EXPECT_EQ(
      failure->message(),
      "assertion `left == right` failed: send must exit 0; stderr: boom\n  left: 3\n right: 0");
  expect_location(*failure, locations::kSendExitCode);
}

TEST(CliRunner, HookCheckGivesItsExitCodeToTheCaller) {
  FakeCli fake("hook_fails");
  const SandboxHome home = setup_sandbox_home();
  const HookCheckOutcome hook = run_hook_check(home.path(), "sess-1");
  // A non-zero code comes back as a value and raises nothing, unlike the same situation in a send.
  EXPECT_EQ(hook.exit_code, 7);
}

TEST(CliRunner, HookCheckIgnoringItsInputFailsOnlyTheWrite) {
  FakeCli fake("hook_ignores_stdin");
  const SandboxHome home = setup_sandbox_home();
  // Whether the write meets the closed pipe depends on timing; either outcome is sound.
  const auto failure =
      failure_of([&] { EXPECT_EQ(run_hook_check(home.path(), "s").exit_code, 0); });
  if (failure) {
    EXPECT_EQ(failure->message(), "a step that had to succeed returned an error: " +
                                      std::make_error_code(std::errc::broken_pipe).message());
    expect_location(*failure, locations::kWriteHookInput);
  }
  const std::vector<nlohmann::json> runs = fake.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["stdin"], "") << "the hook check read its input";
}

#ifndef _WIN32  // The fake leaves processes behind by forking.
TEST(CliRunner, WhatASendLeftBehindEndsOnceTheSendIsCollected) {
  // The send's handle lives on past the collect, so that only the collect can have ended the
  // group; a holder keeps the send's outputs open, a sleeper does not.
  for (const char* fault : {"send_leaves_sleeper", "send_leaves_holder"}) {
    SCOPED_TRACE(fault);
    FakeCli fake(fault);
    const SandboxHome home = setup_sandbox_home();
    fs::create_directories(home.path() / ".zeb/veskery/listener");
    StartedRun send = start_send(home.path(), "listener", "T");
    finish_send(send);
    std::vector<std::int64_t> left;
    for (const nlohmann::json& run : fake.runs()) {
      if (run["command"] == "background") {
        left.push_back(run["pid"].get<std::int64_t>());
      }
    }
    ASSERT_EQ(left.size(), 1u);
    // Only its reaping by this process, which adopted it, may take a moment longer.
    EXPECT_TRUE(
        harness::fixture::eventually([&] { return !process::testing::process_running(left[0]); },
                                     std::chrono::seconds(10), std::chrono::milliseconds(5)))
        << "process " << left[0] << " outlived the collect";
  }
}
#endif

TEST(CliRunner, RunsPastTheirLimitAreKilledAndNamed) {
  using std::chrono::milliseconds;
#ifdef _WIN32  // Under Wine, starting a process alone can take longer than a second.
  static constexpr milliseconds kLimit(3000);
#else
  static constexpr milliseconds kLimit(300);
#endif
  struct Case {
    const char* fault;
    std::function<void(const fs::path&)> run;
    std::string message;  // empty: the run's outcome is ignored
    harness::SourceLocation at;
  };
  const Case cases[] = {
      {"send_hangs", [](const fs::path& home) { run_send(home, "listener", "T", kLimit); },
       run_limit_message("send", kLimit), locations::kWaitSend},
      {"hook_hangs", [](const fs::path& home) { run_hook_check(home, "sess-1", kLimit); },
       run_limit_message("hook-check", kLimit), locations::kWaitHookCheck},
      {"stop_hangs", [](const fs::path& home) { run_stop(home, "listener", kLimit); }, "",
       locations::kWaitHookCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FakeCli fake(c.fault);
    const SandboxHome home = setup_sandbox_home();
    fs::create_directories(home.path() / ".zeb/veskery/listener");
    const auto start = std::chrono::steady_clock::now();
    const auto failure = failure_of([&] { c.run(home.path()); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kLimit);
    // The limit ends the hang (120 s); the bound leaves a loaded machine room to end the run.
    EXPECT_LT(took, std::chrono::seconds(30));
    if (c.message.empty()) {
      EXPECT_FALSE(failure);
    } else {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->message(), c.message);
      expect_location(*failure, c.at);
    }
    EXPECT_EQ(fake.marks(c.fault), 1u) << "the run did not hang";
    const std::vector<nlohmann::json> runs = fake.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(process::testing::process_exists(runs[0]["pid"].get<std::int64_t>()))
        << "the hung run outlived its limit";
  }
}

TEST(CliRunner, RunLimitMessageNamesTheStepAndTheBound) {
  EXPECT_EQ(run_limit_message("hook-check", kRunLimit),
            "hook-check did not end within 30 s; it was killed");
  // 1500 ms is not a whole number of seconds, so the message keeps milliseconds instead of
  // rounding to 1 s or 2 s.
  EXPECT_EQ(run_limit_message("send", std::chrono::milliseconds(1500)),
            "send did not end within 1500 ms; it was killed");
}

TEST(CliRunner, ExecutableThatCannotStart) {
  FakeCli fake("stream");
  const SandboxHome home = setup_sandbox_home();
  replace_cli_executable_for_testing(fs::path("/nonexistent/vesk"));
#ifdef _WIN32  // Windows reports a missing folder on the way as ERROR_PATH_NOT_FOUND.
  const std::string enoent = std::error_code(3, std::system_category()).message();
#else
  const std::string enoent = std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string message;
    harness::SourceLocation at;
  };
  const Case cases[] = {
      {"listener", [&] { spawn_cli(home.path(), {"poll"}, {}); }, "spawn failed: " + enoent,
       locations::kSpawnCli},
      {"send", [&] { run_send(home.path(), "l", "T"); }, "spawn send failed: " + enoent,
       locations::kSpawnSend},
      {"hook check", [&] { run_hook_check(home.path(), "s"); },
       "spawn hook-check failed: " + enoent, locations::kSpawnHookCheck},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    std::streambuf* const original_err = std::cerr.rdbuf(err.rdbuf());
    const auto failure = failure_of(c.run);
    std::cerr.rdbuf(original_err);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), c.message);
    expect_location(*failure, c.at);
    // The failure report follows the note.
    EXPECT_EQ(err.str().substr(0, err.str().find("\nthread '")),
              "note: could not start /nonexistent/vesk\n");
  }
  EXPECT_FALSE(failure_of([&] { run_stop(home.path(), "l"); }))
      << "the stop run's outcome is ignored";
}

}  // namespace
}  // namespace race
