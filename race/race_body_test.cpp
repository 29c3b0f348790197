// Runs the product's race test body against fake_vesk, one fault per case.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/runtime/test_table.h"
#include "harness/testing/eventually.h"
#include "race/locations.h"
#include "race/testing/fake_cli.h"

namespace race {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration;
using std::chrono::steady_clock;

struct RaceRun {
  std::optional<harness::TestFailure> failure;
  std::string err;  // what the test body wrote to std::cerr: its notes
  std::vector<nlohmann::json> runs;
  std::size_t marks = 0;  // how many times the fault marked that it acted
  std::string token;      // as the send received it, without its line feed
  fs::path home;
  std::int64_t listener_pid = 0;
  double seconds = 0;
};

RaceRun run_race(const std::string& fault) {
  testing::FakeCli fake(fault);
  const harness::TestTable table = harness::product_test_table();
  RaceRun run;
  std::ostringstream err;
  std::streambuf* const original_err = std::cerr.rdbuf(err.rdbuf());
  const auto start = steady_clock::now();
  run.failure = testing::failure_of(table[0].test);
  run.seconds = duration<double>(steady_clock::now() - start).count();
  std::cerr.rdbuf(original_err);
  run.err = err.str();
  run.runs = fake.runs();
  run.marks = fake.marks(fault);
  if (!run.runs.empty()) {
    run.home = run.runs[0]["HOME"].get<std::string>();
    run.listener_pid = run.runs[0]["pid"].get<std::int64_t>();
  }
  for (const nlohmann::json& entry : run.runs) {
    if (entry["command"] == "send") {
      run.token = entry["stdin"].get<std::string>();
      run.token.pop_back();
    }
  }
  return run;
}

void expect_failure(const RaceRun& run, const std::string& message, harness::SourceLocation at) {
  ASSERT_TRUE(run.failure) << "the race passed";
  EXPECT_EQ(run.failure->message(), message);
  EXPECT_EQ(run.failure->location().file, "tests\\stream_hook_race.cpp");
  EXPECT_EQ(run.failure->location().line, at.line);
  EXPECT_EQ(run.failure->location().column, at.column);
}

std::string invariant(int stream, int hook, const std::string& stream_text,
                      const std::string& hook_text) {
  return "assertion `left == right` failed: exactly-once invariant violated: stream_count=" +
         std::to_string(stream) + " hook_count=" + std::to_string(hook) +
         " (expected total=1)\nstream stdout: " + stream_text + "\nhook stdout: " + hook_text +
         "\n  left: " + std::to_string(stream + hook) + "\n right: 1";
}

TEST(RaceTable, HoldsTheOneIntegrationTest) {
  const harness::TestTable table = harness::product_test_table();
  ASSERT_EQ(table.size(), 1u);
  const harness::TestDescription& desc = table[0].desc;
  EXPECT_EQ(desc.name, "stream_and_hook_check_deliver_exactly_once");
  EXPECT_FALSE(desc.ignore);
  EXPECT_FALSE(desc.ignore_message);
  EXPECT_EQ(desc.should_panic, harness::ShouldPanic::No);
  EXPECT_EQ(desc.source_file, "tests\\stream_hook_race.cpp");
  EXPECT_EQ(desc.start_line, 117u);
  EXPECT_EQ(desc.start_column, 4u);
  EXPECT_EQ(desc.end_line, 117u);
  EXPECT_EQ(desc.end_column, 46u);
  EXPECT_EQ(desc.kind, harness::TestKind::Integration);
  EXPECT_NE(table[0].test, nullptr);
  EXPECT_FALSE(table[0].is_benchmark());
}

TEST(RaceBody, PassesWhenTheListenerDelivers) {
  const RaceRun run = run_race("stream");
  EXPECT_FALSE(run.failure);
  std::cout << "passing run took " << run.seconds << " s\n";

  ASSERT_EQ(run.runs.size(), 4u);
  const char* commands[] = {"poll", "send", "hook-check", "stop"};
  const std::string home = run.home.string();
  std::string session_id;
  for (std::size_t i = 0; i < 4; ++i) {
    const nlohmann::json& entry = run.runs[i];
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(entry["command"], commands[i]);
    EXPECT_EQ(entry["HOME"], home);
    EXPECT_EQ(entry["USERPROFILE"], home);
    EXPECT_EQ(entry["ZEB_HOME"], (run.home / ".zeb").string());
    if (i != 2) {
      EXPECT_EQ(entry["VESK_SESSION_ID"], "<unset>");
    }
  }
  // The session id is the one the listener published, and the hook input names it.
  const nlohmann::json& hook = run.runs[2];
  EXPECT_TRUE(hook["VESK_SESSION_ID"].get<std::string>().starts_with("sess-stream_hook_race_"));
  EXPECT_EQ(hook["stdin"],
            R"({"session_id":")" + hook["VESK_SESSION_ID"].get<std::string>() + "\"}");
  EXPECT_TRUE(run.token.starts_with("RACE_TOKEN_body_"));
  EXPECT_FALSE(home.empty());
  EXPECT_FALSE(fs::exists(run.home)) << "the sandbox home outlived the test";
  EXPECT_FALSE(process::testing::process_exists(run.listener_pid));
}

TEST(RaceBody, FailingRunsLeaveNoListenerAndNoHome) {
  // Each listener here keeps re-creating its state directory, as a live CLI would, so a listener
  // left running would also bring the removed home back.
  const char* faults[] = {"info_number,pulse", "send_boom,pulse", "hook_fails,pulse",
                          "info_not_json,pulse"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    const RaceRun run = run_race(fault);
    EXPECT_TRUE(run.failure);
    ASSERT_NE(run.listener_pid, 0);
    EXPECT_FALSE(process::testing::process_exists(run.listener_pid))
        << "the listener outlived the test";
    EXPECT_FALSE(fs::exists(run.home)) << "the sandbox home outlived the test";
  }
}

TEST(RaceBody, PassesWhenTheListenerFloodsItsStandardError) {
  const RaceRun run = run_race("stderr_flood");
  EXPECT_FALSE(run.failure) << run.failure->message();
  EXPECT_EQ(run.marks, 1u) << "the listener did not write its whole flood";
}

TEST(RaceBody, LooksForALateInfoJsonAgain) {
  // Written 1.5 s after the listener started, 1 s after the first look.
  const RaceRun run = run_race("info_late");
  EXPECT_FALSE(run.failure) << run.failure->message();
  EXPECT_GE(run.seconds, 1.5);
}

TEST(RaceBody, InfoJsonThatNeverAppearsIsMissingAfterTenSeconds) {
  const RaceRun run = run_race("info_absent");
  expect_failure(
      run,
      "info.json missing: " + std::make_error_code(std::errc::no_such_file_or_directory).message(),
      locations::kReadInfoJson);
  // 0.5 s of pause, then 10 s of looking again. The bound says only that the looking ends:
  // more than twice the 10.5 s, and below the 30 s that the fake listener lives.
  EXPECT_GE(run.seconds, 10.5);
  EXPECT_LT(run.seconds, 25.0);
  EXPECT_FALSE(fs::exists(run.home));
}

TEST(RaceBody, PassesWhenTheHookCheckDeliversWithoutWaiting) {
  // A wait for a sighting would add 2 s. Measured against a race whose listener delivers, on the
  // same machine at the same moment, so that a slow or loaded machine slows both alike.
  const RaceRun listener_delivers = run_race("");
  const RaceRun run = run_race("hook");
  EXPECT_FALSE(listener_delivers.failure);
  EXPECT_FALSE(run.failure);
  EXPECT_EQ(run.marks, 1u) << "the hook check did not deliver";
  EXPECT_LT(run.seconds - listener_delivers.seconds, 1.5)
      << run.seconds << " s against " << listener_delivers.seconds << " s";
}

TEST(RaceBody, PassesWithAnEscapedSessionId) {
  // The listener publishes se"ss\id and a control character; the hook check accepts only a
  // well-formed input naming the same id.
  const RaceRun run = run_race("quote_session");
  EXPECT_FALSE(run.failure);
  ASSERT_EQ(run.runs.size(), 4u);
  EXPECT_EQ(run.runs[2]["VESK_SESSION_ID"], "se\"ss\\id\x01");
  EXPECT_EQ(run.runs[2]["stdin"], R"({"session_id":"se\"ss\\id\u0001"})");
}

TEST(RaceBody, ALineThatIsNotUtf8IsDecodedAndTheCopyAfterItCounts) {
  // The listener prints two invalid bytes on a line of their own, then the token; the hook check
  // prints it too.
  const RaceRun run = run_race("invalid_utf8");
  expect_failure(run,
                 invariant(1, 1, "\"\xEF\xBF\xBD\xEF\xBF\xBD\\n" + run.token + "\\n\"",
                           "\"delivered: " + run.token + "\\n\""),
                 locations::kExactlyOnce);
}

TEST(RaceBody, FailsWhenBothDeliver) {
  const RaceRun run = run_race("both");
  expect_failure(run,
                 invariant(1, 1, "\"" + run.token + "\\n\"", "\"delivered: " + run.token + "\\n\""),
                 locations::kExactlyOnce);
  EXPECT_FALSE(fs::exists(run.home));
}

TEST(RaceBody, FailsWhenTheTokenIsPrintedTwiceOnOneLine) {
  const RaceRun run = run_race("twice");
  expect_failure(run, invariant(2, 0, "\"" + run.token + " " + run.token + "\\n\"", "\"\""),
                 locations::kExactlyOnce);
}

TEST(RaceBody, RecordsCrlfLinesAndAnUnterminatedLastLine) {
  const RaceRun run = run_race("crlf");
  expect_failure(run,
                 invariant(1, 1, "\"first\\n" + run.token + "\\ntail\\n\"",
                           "\"delivered: " + run.token + "\\n\""),
                 locations::kExactlyOnce);
}

TEST(RaceBody, FailsWhenNeitherDeliversAfterWaiting) {
  const RaceRun run = run_race("neither");
  expect_failure(run, invariant(0, 0, "\"\"", "\"\""), locations::kExactlyOnce);
  EXPECT_GE(run.seconds, 2.5);
  EXPECT_FALSE(fs::exists(run.home));
}

TEST(RaceBody, ListenerThatCannotStartFailsAtOnceWithItsStandardError) {
  const RaceRun run = run_race("cannot_start");
  expect_failure(
      run,
      "info.json missing: " + std::make_error_code(std::errc::no_such_file_or_directory).message(),
      locations::kReadInfoJson);
  // Below the 10.5 s that waiting for info.json would take, with room for a loaded machine (it
  // takes about 0.6 s).
  EXPECT_LT(run.seconds, 8.0) << "the wait went on after the listener had ended";
  // The note comes before the failure report.
  const std::string note =
      "note: the stream listener ended (exit status 3); its standard error ends with:\n"
      "vesk: cannot start\n";
  EXPECT_EQ(run.err.substr(0, note.size()), note);
  EXPECT_FALSE(fs::exists(run.home));
}

TEST(RaceBody, SettleWindowCatchesALateSecondDelivery) {
  // The hook check prints the token but leaves it unclaimed; the listener, which looks a second
  // after the hook check ran, prints it again, after the first sighting.
  process::testing::set_environment_variable("RACE_SETTLE_MS", "2000");
  const RaceRun settled = run_race("late_listener");
  process::testing::set_environment_variable("RACE_SETTLE_MS", std::nullopt);
  expect_failure(
      settled,
      invariant(1, 1, "\"" + settled.token + "\\n\"", "\"delivered: " + settled.token + "\\n\""),
      locations::kExactlyOnce);

  // Without the window the listener is stopped before it looks: a false pass.
  const RaceRun unsettled = run_race("late_listener");
  EXPECT_FALSE(unsettled.failure) << unsettled.failure->message();
  EXPECT_EQ(unsettled.marks, 1u) << "the hook check did not deliver";
}

TEST(RaceBody, AHookOffsetRunsTheHookCheckWhileTheSendRuns) {
  // Each run takes 300 ms and logs its start and its end.
  for (const char* offset : {"100", "-100"}) {
    SCOPED_TRACE(offset);
    process::testing::set_environment_variable("RACE_HOOK_OFFSET_MS", offset);
    const RaceRun run = run_race("slow_runs");
    process::testing::set_environment_variable("RACE_HOOK_OFFSET_MS", std::nullopt);
    EXPECT_FALSE(run.failure) << run.failure->message();
    std::map<std::string, std::int64_t> at;
    for (const nlohmann::json& entry : run.runs) {
      at[entry["command"].get<std::string>()] = entry["at_ms"].get<std::int64_t>();
    }
    ASSERT_EQ(at.size(), 6u) << "poll, stop, and the start and end of the send and hook check";
    EXPECT_LT(at["hook-check"], at["send ended"]) << "the hook check started after the send ended";
    EXPECT_LT(at["send"], at["hook-check ended"]) << "the send started after the hook check ended";
    if (offset[0] == '-') {
      EXPECT_LT(at["hook-check"], at["send"]);
    } else {
      EXPECT_LT(at["send"], at["hook-check"]);
    }
  }
}

#ifndef _WIN32  // The fake leaves processes behind by forking.
// The processes of a run that logged themselves as left behind.
std::vector<std::int64_t> background_pids(const RaceRun& run) {
  std::vector<std::int64_t> pids;
  for (const nlohmann::json& entry : run.runs) {
    if (entry["command"] == "background") {
      pids.push_back(entry["pid"].get<std::int64_t>());
    }
  }
  return pids;
}

// Whatever ends a process left behind has done so by the time the run returns; only its reaping
// by whoever adopted it may take a moment longer.
void expect_ended(std::int64_t pid) {
  harness::fixture::eventually([&] { return !process::testing::process_running(pid); },
                               std::chrono::seconds(10), std::chrono::milliseconds(5));
  EXPECT_FALSE(process::testing::process_running(pid)) << "process " << pid << " outlived the run";
}

TEST(RaceBody, ProcessesThatARunLeavesBehindEndWithIt) {
  const std::string listener_open =
      "note: the stream listener's output was still open 12 s after the stop run; what held it "
      "was ended\n";
  const std::string hook_open =
      "note: the output of what hook-check left behind was still open 12 s after the stop run; it "
      "was ended\n";
  struct Case {
    const char* fault;
    std::string note;  // what the run notes on its standard error
    // A silent holder of an output the race counts costs the 12 s stop bound; nothing else waits
    // for what was left behind beyond the 0.55 s of pauses. What is left lives 120 s: the upper
    // bounds say only that nothing waits for it, with room for a loaded machine.
    double at_least;
    double below;
  };
  const Case cases[] = {
      {"poll_leaves_holder", listener_open, 12.0, 40.0},
      {"poll_leaves_sleeper", "", 0.0, 10.0},
      {"send_leaves_holder", "", 0.0, 10.0},
      {"send_leaves_sleeper", "", 0.0, 10.0},
      {"hook_leaves_holder", hook_open, 12.0, 40.0},
      {"hook_leaves_sleeper", "", 0.0, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const RaceRun run = run_race(c.fault);
    EXPECT_FALSE(run.failure) << run.failure->message();
    EXPECT_EQ(run.err, c.note);
    EXPECT_GE(run.seconds, c.at_least);
    EXPECT_LT(run.seconds, c.below);
    const std::vector<std::int64_t> left = background_pids(run);
    EXPECT_EQ(left.size(), 1u);
    for (const std::int64_t pid : left) {
      expect_ended(pid);
    }
  }
}

TEST(RaceBody, CopiesPrintedByWhatTheCliLeftBehindCount) {
  struct Case {
    const char* fault;
    const char* later_ms;  // FAKE_VESK_LATER_MS
    int stream;
    int hook;
  };
  const Case cases[] = {
      {"poll_prints_at_stop", nullptr, 2, 0}, {"poll_leftover_repeats", nullptr, 2, 0},
      {"poll_daemonizes", nullptr, 2, 0},     {"hook_leftover_prints", "400", 1, 1},
      {"hook_leftover_prints", "1000", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + (c.later_ms ? c.later_ms : ""));
    process::testing::set_environment_variable(
        "FAKE_VESK_LATER_MS", c.later_ms ? std::optional<std::string>(c.later_ms) : std::nullopt);
    const RaceRun run = run_race(c.fault);
    process::testing::set_environment_variable("FAKE_VESK_LATER_MS", std::nullopt);
    // The copy came from a process of its own, which has ended.
    const std::vector<std::int64_t> left = background_pids(run);
    EXPECT_EQ(left.size(), 1u);
    for (const std::int64_t pid : left) {
      expect_ended(pid);
    }
    const std::string copy = run.token + "\\n";
    const std::string stream = c.stream == 2 ? copy + copy : copy;
    const std::string hook = c.hook == 1 ? "delivered: " + copy : "";
    expect_failure(run, invariant(c.stream, c.hook, "\"" + stream + "\"", "\"" + hook + "\""),
                   locations::kExactlyOnce);
    EXPECT_FALSE(fs::exists(run.home));
  }
}

TEST(RaceBody, ADeliveringWorkerThatEscapedItsGroupIsEnded) {
  // The worker left the listener's session with setsid, delivered once and lingers, silent,
  // holding the listener's output: it costs the stop bound, then it is ended.
  const RaceRun run = run_race("poll_escapes");
  EXPECT_FALSE(run.failure) << run.failure->message();
  const std::vector<std::int64_t> left = background_pids(run);
  ASSERT_EQ(left.size(), 1u);
  expect_ended(left[0]);
  EXPECT_EQ(run.err,
            "note: the stream listener's output was still open 12 s after the stop run; what "
            "held it was ended\nnote: " +
                escaped_processes_note({left[0]}) + "\n");
  // The worker lingers 120 s: the bound says only that nothing waits for it past the stop bound,
  // with room for a loaded machine.
  EXPECT_LT(run.seconds, 40.0);
  EXPECT_FALSE(fs::exists(run.home));
}
#endif

TEST(RaceBody, StepFailures) {
  struct Case {
    const char* name;
    const char* fault;
    std::string message;
    harness::SourceLocation at;
  };
  const Case cases[] = {
      {"session_id a number", "info_number", "session_id field missing",
       locations::kSessionIdField},
      {"send exits 3", "send_boom",
       "assertion `left == right` failed: send must exit 0; stderr: boom\n  left: 3\n right: 0",
       locations::kSendExitCode},
      {"session id holding NUL", "nul_session",
       "spawn hook-check failed: " + std::make_error_code(std::errc::invalid_argument).message(),
       locations::kSpawnHookCheck},
      {"hook check exits 7", "hook_fails",
       "assertion `left == right` failed: hook-check must always exit 0\n  left: 7\n right: 0",
       locations::kHookCheckExitCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RaceRun run = run_race(c.fault);
    expect_failure(run, c.message, c.at);
    EXPECT_FALSE(run.home.empty());
    EXPECT_FALSE(fs::exists(run.home)) << "the sandbox home outlived the failure";
  }
}

TEST(RaceBody, AFailingHookCheckIsNotedWithTheEndOfItsStandardError) {
  const RaceRun run = run_race("hook_fails");
  expect_failure(run,
                 "assertion `left == right` failed: hook-check must always exit 0\n  left: 7\n "
                 "right: 0",
                 locations::kHookCheckExitCode);
  // The fake writes 5054 bytes: the note keeps the last 4096, down to the error line.
  const std::string written = "Traceback (most recent call last):\n" + std::string(5000, '.') +
                              "\nRuntimeError: mailbox locked\n";
  EXPECT_EQ(run.err.substr(0, run.err.find("\nthread '")),
            "note: hook-check's standard error, its last 4 KiB:\n" +
                written.substr(written.size() - 4096));
}

TEST(RaceBody, FailsWhenInfoJsonIsNotJson) {
  const RaceRun run = run_race("info_not_json");
  ASSERT_TRUE(run.failure);
  EXPECT_TRUE(run.failure->message().starts_with("info.json parse: parse error at line 1, column"))
      << run.failure->message();
  EXPECT_EQ(run.failure->location().line, locations::kParseInfoJson.line);
  EXPECT_EQ(run.failure->location().column, locations::kParseInfoJson.column);
}

TEST(RaceBody, KillsAListenerThatIgnoresStop) {
  const RaceRun run = run_race("stop_ignored");
  EXPECT_FALSE(run.failure);
  // Killed 12 s after the stop run, its output up to then counted.
  EXPECT_GE(run.seconds, 12.5);
  EXPECT_FALSE(fs::exists(run.home));
}

}  // namespace
}  // namespace race
