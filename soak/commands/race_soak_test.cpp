// Runs the built race_soak against fake CLIs: the race test built against fake_vesk, fake_vesk
// itself as an executable that is not a race, and a script that never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "harness/testing/eventually.h"
#include "harness/testing/golden.h"
#include "harness/testing/read_file.h"
#include "harness/testing/temp_dir.h"
#include "process/file_io.h"
#include "process/testing/test_child.h"
#include "race/locations.h"
#include "race/testing/fake_log.h"
#include "sched/seccomp.h"
#include "soak/commands/file_digest.h"
#include "soak/commands/options.h"
#include "soak/judging/confidence_sequence.h"
#include "soak/reporting/json_document.h"
#include "soak/reporting/summary_text.h"
#include "soak/testing/folder_entries.h"
#include "soak/testing/junit_check.h"
#include "soak/testing/picture_check.h"
#include "soak/testing/soak_ids.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>

#include "harness/testing/taskset_posix.h"
#endif

namespace soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Env = std::vector<std::pair<std::string, std::string>>;
using process::testing::ChildRun;
using process::testing::Clock;

using harness::fixture::expect_golden;
using harness::fixture::read_file;
using harness::fixture::TempDir;
using race::testing::count_of;
using race::testing::marks_of;

process::ChildCommand soak_command(std::vector<std::string> args, Env env) {
  process::ChildCommand command;
  command.program = RACE_SOAK_PATH;
  command.args = std::move(args);
  command.env = std::move(env);
  command.stdin_mode = process::StdinMode::Empty;
  return command;
}

ChildRun run_soak_exe(std::vector<std::string> args, Env env = {}) {
  ChildRun run = process::testing::run_child(soak_command(std::move(args), std::move(env)),
                                             std::nullopt, 280s);
  EXPECT_FALSE(run.timed_out);
  return run;
}

nlohmann::json read_json(const fs::path& path) {
  std::ifstream file(path);
  return nlohmann::json::parse(file);
}

// The rate line of the summary, from the figures of the JSON document.
std::string rate_line(const nlohmann::json& document) {
  return "failure rate: " + percent_text(document["failure_rate"].get<double>()) + " (" +
         std::to_string(document["failed"].get<int>()) + " of " +
         std::to_string(document["total_runs"].get<int>()) + "), 95 % Wilson interval " +
         percent_text(document["interval_95"]["lower"].get<double>()) + " to " +
         percent_text(document["interval_95"]["upper"].get<double>()) + "\n";
}

// The runs of each strategy in a soak's JSON document.
int strategy_runs(const nlohmann::json& document, const std::string& key) {
  for (const nlohmann::json& strategy : document["portfolio"]["strategies"]) {
    if (strategy["strategy"] == key) {
      return strategy["runs"].get<int>();
    }
  }
  return -1;
}

// FAKE_VESK_LOG for fake_vesk's runs in a soak that works in `dir`.
std::pair<std::string, std::string> fake_log_variable(const TempDir& dir) {
  return {"FAKE_VESK_LOG", (dir.path() / "fake.log").string()};
}

// What fake_vesk logged in `dir`: no listener logs when fake_vesk refused its fault.
std::vector<nlohmann::json> fake_log(const TempDir& dir) {
  return race::testing::read_fake_log(dir.path() / "fake.log");
}

// A command line that race_soak refuses before it runs anything, and its message.
struct UsageErrorCase {
  std::vector<std::string> args;
  std::string err;
};

void expect_usage_errors(const std::vector<UsageErrorCase>& cases) {
  for (const UsageErrorCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ChildRun run = run_soak_exe(c.args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 2);
  }
}

TEST(RaceSoak, PrintsItsHelp) {
  const ChildRun run = run_soak_exe({"--runs", "5", "--help"});
  expect_golden(fs::path(SOAK_GOLDEN_DIR) / "help.txt", run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(RaceSoak, EndsWithStatusTwoOnAUsageError) {
  const TempDir dir;
  const fs::path text = dir.write("notes.txt", "not a program\n");
  const fs::path missing = dir.path() / "missing";
  expect_usage_errors({
      {{"--runs", "0"}, "error: --runs must be a positive whole number, got '0'\n"},
      {{"--hook-delay", "50..20"},
       "error: --hook-delay must be A..B in whole milliseconds, A <= B <= 60000, as in 0..100, "
       "got '50..20'\n"},
      {{"--hook-offset", "40..-100"},
       "error: --hook-offset must be A..B in whole milliseconds, -60000 <= A <= B <= 60000, as "
       "in -100..40, got '40..-100'\n"},
      {{"--hook-offset", "-60001..0"},
       "error: --hook-offset must be A..B in whole milliseconds, -60000 <= A <= B <= 60000, as "
       "in -100..40, got '-60001..0'\n"},
      {{"--hook-offset", "-5..+5"},
       "error: --hook-offset must be A..B in whole milliseconds, -60000 <= A <= B <= 60000, as "
       "in -100..40, got '-5..+5'\n"},
      {{"--hook-delay", "0..10", "--hook-offset", "-5..5"},
       "error: --hook-delay and --hook-offset exclude each other: a run's hook check waits "
       "either for the end of the send or from its start\n"},
      {{"--perturb", "disk"}, "error: --perturb must be cpu, fs or sched, got 'disk'\n"},
      {{"--perturb", "fs", "--fs-delay", "0.0005"},
       "error: fs delay `0.0005` should be milliseconds with at most three decimals, such as 2 "
       "or 0.5\n"},
      {{"--perturb", "fs", "--fs-delay", "1000.001"},
       "error: fs delay `1000.001` should be at most 1000 ms\n"},
      {{"--perturb", "cpu", "--fs-delay", "2"}, "error: --fs-delay needs --perturb fs\n"},
      {{"--plain", "--hook-offset", "-5..5"},
       "error: --plain runs every run as CI runs it, so it excludes --hook-delay, --hook-offset "
       "and --perturb\n"},
      {{"--replay", text.string(), "--seed", "3"},
       "error: --replay takes only --runs and --jobs, got '--seed'\n"},
      {{"--replay", text.string()},
       "error: " + text.string() +
           " does not begin with the command of a run: give a file that race_soak saved for a "
           "failing run\n"},
      {{"--perturb", "sched", "--sched-depth", "9"},
       "error: --sched-depth must be a whole number from 1 to 8, got '9'\n"},
      {{"--sched-depth", "2"}, "error: --sched-depth needs --perturb sched\n"},
      {{"--perturb", "cpu", "--sched-points", "40"},
       "error: --sched-points needs --perturb sched\n"},
      {{"--frobnicate"}, "error: unknown option '--frobnicate'\n"},
      {{"200"}, "error: unexpected argument '200'\n"},
      {{"--exe", "/nonexistent/stream_hook_race"},
       "error: no race executable at " + fs::absolute("/nonexistent/stream_hook_race").string() +
           " (name one with --exe)\n"},
      {{"--exe", text.string()},
       "error: " + text.string() +
           " is not an executable program (name the race executable with --exe)\n"},
      {{"--exe", FAKE_RACE_PATH, "--json", (missing / "soak.json").string()},
       "error: cannot write the JSON document to " + (missing / "soak.json").string() + ": " +
           std::make_error_code(std::errc::no_such_file_or_directory).message() + "\n"},
      {{"--exe", FAKE_RACE_PATH, "--output-dir", (text / "out").string()},
       "error: cannot save failing runs' outputs in " + (text / "out").string() + ": " +
           text.string() + " is not a directory\n"},
  });
  // Nothing was run, so nothing was made.
  EXPECT_FALSE(fs::exists(missing));
#ifndef _WIN32
  const ChildRun no_temp =
      run_soak_exe({"--exe", FAKE_RACE_PATH, "--runs", "1"}, {{"TMPDIR", missing.string()}});
  EXPECT_EQ(no_temp.err,
            "error: cannot save failing runs' outputs in the temporary directory "
            "(TMPDIR=" +
                missing.string() + "): " +
                std::make_error_code(std::errc::no_such_file_or_directory).message() + "\n");
  EXPECT_EQ(no_temp.exit_code, 2);
#endif
}

TEST(RaceSoak, CountsRunsOfSomethingElseAsBrokenAndSavesTheFirst) {
  // fake_vesk does not know the race's arguments: it exits 64 at once.
  const TempDir dir;
  for (const bool allow_all : {false, true}) {
    SCOPED_TRACE(allow_all);
    std::vector<std::string> args = {"--exe",
                                     FAKE_VESK_PATH,
                                     "--plain",
                                     "--runs",
                                     "3",
                                     "--jobs",
                                     "3",
                                     "--output-dir",
                                     (dir.path() / "out").string(),
                                     "--json",
                                     (dir.path() / "soak.json").string()};
    if (allow_all) {
      args.insert(args.end(), {"--max-failure-rate", "100%"});
    }
    const ChildRun run = run_soak_exe(args);
    EXPECT_EQ(run.exit_code, allow_all ? 0 : 1);
    const nlohmann::json document = read_json(dir.path() / "soak.json");
    // Allowing every run to fail settles the verdict with the first run: whether the other two
    // had started by then depends on the machine.
    if (allow_all) {
      EXPECT_EQ(document["settled_after"], 1);
      EXPECT_EQ(document["failures"]["broke"], document["total_runs"]);
    } else {
      EXPECT_EQ(document["failures"]["broke"], 3);
    }
    EXPECT_EQ(document["runs"][0]["detail"],
              "no test result, exit status 64: fake_vesk: unknown command");
    ASSERT_EQ(document["saved_outputs"].size(), 1u);
    const fs::path saved = document["saved_outputs"][0]["file"].get<std::string>();
    EXPECT_EQ(saved.parent_path(), dir.path() / "out");
    EXPECT_NE(run.out.find("the run broke or timed out (run "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(saved.string()), std::string::npos) << run.out;
    EXPECT_NE(read_file(saved).find("--- standard error ---\nfake_vesk: unknown command\n"),
              std::string::npos);
    EXPECT_EQ(run.out.find("the failure rate is at most the allowed 100.00 %: pass\n") !=
                  std::string::npos,
              allow_all);
  }
}

// Runs whose listener had not published info.json 500 ms after it started. On a busy machine,
// or with a sanitized fake CLI, the race's fixed start pause is too short for some runs; that
// says nothing about race_soak.
int slow_starts(const nlohmann::json& document) {
  return static_cast<int>(
      std::count_if(document["runs"].begin(), document["runs"].end(), [](const auto& run) {
        return run["outcome"] == "cli_step_failed" &&
               run["detail"].template get<std::string>().starts_with("info.json missing");
      }));
}

// A sanitized hook check takes longer to start than the fake's 20 to 40 ms window lasts.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(RaceSoak, TheFixedFiftyMillisecondsNeverMeetsTheSlowClaim) {
  const TempDir dir;
  const ChildRun run = run_soak_exe(
      {"--exe", FAKE_RACE_PATH, "--plain", "--runs", "16", "--jobs", "4", "--output-dir",
       (dir.path() / "out").string(), "--json", (dir.path() / "soak.json").string()},
      {{"FAKE_VESK_FAULT", "slow_claim"}, fake_log_variable(dir)});
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(document["failures"]["delivered_twice"], 0) << run.out;
  const std::vector<nlohmann::json> log = fake_log(dir);
  EXPECT_GT(count_of(log, "poll"), 0u) << "no listener ran";
  EXPECT_EQ(marks_of(log, "slow_claim"), count_of(log, "send")) << "a send opened no claim window";
  EXPECT_EQ(document["failed"], slow_starts(document)) << run.out;
  if (document["failed"] == 0) {
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(
        run.out.find("no run failed: the failure rate is at most 19.36 % (95 % confidence)\n"),
        std::string::npos)
        << run.out;
    // Nothing failed, so nothing was saved and the folder for it was never made.
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

TEST(RaceSoak, TheSweepFindsTheSlowClaimWindow) {
  // The listener claims 20 to 40 ms after the message arrives, and the hook check starts a few
  // ms after its pause: runs below 40 ms deliver twice often, runs from 40 ms never do.
  const TempDir dir;
  const ChildRun run = run_soak_exe(
      {"--exe", FAKE_RACE_PATH, "--runs", "40", "--jobs", "4", "--hook-delay", "0..59", "--seed",
       "1", "--output-dir", dir.path().string(), "--json", (dir.path() / "soak.json").string(),
       "--svg", (dir.path() / "soak.svg").string()},
      {{"FAKE_VESK_FAULT", "slow_claim"}, fake_log_variable(dir)});
  EXPECT_EQ(fixture::picture_problem(dir.path() / "soak.svg"), "");
  EXPECT_NE(run.out.find("pause between send and hook check: 0 to 59 ms, seed 1\n"),
            std::string::npos);
  EXPECT_NE(run.out.find("failure rate by pause between send and hook check (seed 1):\n"),
            std::string::npos);
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(document["failed"].get<int>(),
            document["failures"]["delivered_twice"].get<int>() + slow_starts(document))
      << run.out;
  int twice_inside = 0;
  int runs_outside = 0;
  for (const nlohmann::json& record : document["runs"]) {
    const int delay = record["hook_delay_ms"].get<int>();
    const bool twice = record["outcome"] == "delivered_twice";
    EXPECT_FALSE(delay >= 40 && twice) << record.dump();
    twice_inside += delay < 40 && twice;
    runs_outside += delay >= 40;
  }
  EXPECT_GT(runs_outside, 0);
  const std::vector<nlohmann::json> log = fake_log(dir);
  EXPECT_GT(count_of(log, "poll"), 0u) << "no listener ran";
  EXPECT_EQ(marks_of(log, "slow_claim"), count_of(log, "send")) << "a send opened no claim window";
  if (!kSanitized) {
    EXPECT_GT(twice_inside, 0) << run.out;
    EXPECT_EQ(run.exit_code, 1);
  }
}

TEST(RaceSoak, OffsetsAndDelayedFileCallsReachAOneMillisecondClaimWindow) {
  // The fake's listener sees a message, and marks it claimed about a millisecond later; its
  // commands take 60 ms to start. After send has returned, a hook check would look long after
  // the window closed; started beside the send, with the marking delayed by up to 20 ms, it
  // falls inside the window in about one run of four.
  const TempDir dir;
  const fs::path json = dir.path() / "soak.json";
  const std::vector<std::string> args = {"--exe",         FAKE_RACE_PATH,
                                         "--runs",        "32",
                                         "--jobs",        "8",
                                         "--hook-offset", "0..40",
                                         "--seed",        "3",
                                         "--json",        json.string(),
                                         "--output-dir",  (dir.path() / "out").string()};
#ifdef __linux__
  std::vector<std::string> perturbed = args;
  perturbed.insert(perturbed.end(), {"--perturb", "fs", "--fs-delay", "20"});
  const ChildRun run =
      run_soak_exe(perturbed, {{"FAKE_VESK_FAULT", "nonatomic_claim"}, fake_log_variable(dir)});
  const std::string perturbation =
      "fs: up to 20 ms before rename, renameat, open, openat, unlink, write";
#else
  // Preloading is Linux's: elsewhere the runs show only that the offsets reach the race.
  const ChildRun run =
      run_soak_exe(args, {{"FAKE_VESK_FAULT", "nonatomic_claim"}, fake_log_variable(dir)});
  const std::string perturbation;
#endif
  const nlohmann::json document = read_json(json);
  EXPECT_EQ(document["hook_offset"], (nlohmann::json{{"min_ms", 0}, {"max_ms", 40}}));
  EXPECT_EQ(document["perturbation"],
            perturbation.empty() ? nlohmann::json(nullptr) : nlohmann::json(perturbation));
  EXPECT_NE(run.out.find("hook check offset from the start of send: 0 to 40 ms, seed 3\n"),
            std::string::npos)
      << run.out;
  const int twice = document["failures"]["delivered_twice"].get<int>();
  EXPECT_EQ(document["failed"].get<int>(), twice + slow_starts(document)) << run.out;
  for (const nlohmann::json& record : document["runs"]) {
    EXPECT_EQ(record["hook_delay_ms"], nullptr);
    const int offset = record["hook_offset_ms"].get<int>();
    EXPECT_TRUE(offset >= 0 && offset <= 40) << record.dump();
  }
  if (!perturbation.empty()) {
    // The claim went through the C library, and the library delayed it.
    EXPECT_EQ(document["reach_problem"], nullptr);
    EXPECT_GT(document["delayed_calls"]["listener"]["rename"].get<int>() +
                  document["delayed_calls"]["hook-check"]["rename"].get<int>(),
              0);
  }
  // Each message that a run sent was claimed, by the listener or the hook check, in two steps.
  const std::vector<nlohmann::json> log = fake_log(dir);
  EXPECT_GT(count_of(log, "poll"), 0u) << "no listener ran";
  EXPECT_GE(marks_of(log, "nonatomic_claim"), count_of(log, "send")) << "a message went unclaimed";
  if (!kSanitized && !perturbation.empty()) {
    EXPECT_GT(twice, 0) << run.out;
    EXPECT_EQ(run.exit_code, 1);
  }
}

TEST(RaceSoak, RefusesAVerdictForRunsThePerturbationNeverReached) {
  // fake_vesk is no race: it ends at once, and the library stays idle in the race executable.
#ifdef __linux__
  const std::string message =
      "the fs perturbation delayed no call of the CLI: a statically linked CLI, or one that makes "
      "none of these calls through the C library, cannot be perturbed this way";
#else
  const std::string message =
      "the fs perturbation is not supported on this platform: it preloads a library into the "
      "CLI's processes, which only Linux allows";
#endif
  const TempDir dir;
  const fs::path json = dir.path() / "soak.json";
  const ChildRun run =
      run_soak_exe({"--exe", FAKE_VESK_PATH, "--runs", "20", "--jobs", "1", "--perturb", "fs",
                    "--json", json.string(), "--output-dir", dir.path().string()});
  EXPECT_EQ(run.err, "error: " + message + "\n");
  EXPECT_EQ(run.exit_code, 2);
#ifdef __linux__
  // Found after the first runs, and reported with what they showed.
  EXPECT_NE(run.out.find("runs: 4 in "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("no verdict: " + message + "\n"), std::string::npos) << run.out;
  const nlohmann::json document = read_json(json);
  EXPECT_EQ(document["total_runs"], 4);
  EXPECT_EQ(document["reach_problem"], message);
  EXPECT_EQ(document["exit_status"], 2);
  EXPECT_EQ(document["delayed_calls"]["listener"]["write"], 0);
  // Its counters' folder went with it; nothing else was saved but the first broken run.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(entry.path() == json || entry.path().filename() == "run1_broke.txt")
        << entry.path();
  }
#else
  EXPECT_FALSE(fs::exists(json));
#endif
}

TEST(RaceSoak, APortfolioLeavesOutTheFsDelaysWhereTheyReachNothing) {
  // As above, the library never acts: the portfolio's fs runs were overlap runs, and count so.
#ifdef __linux__
  const std::string why =
      "  overlap with fs delays: left out: the preloaded library reached no process of the CLI "
      "(statically linked, or making its calls without the C library), so its ";
#else
  const std::string why =
      "  overlap with fs delays: left out: the fs perturbation is not supported on this "
      "platform: it preloads a library into the CLI's processes, which only Linux allows\n";
#endif
  const TempDir dir;
  const ChildRun run =
      run_soak_exe({"--exe", FAKE_VESK_PATH, "--runs", "16", "--jobs", "4", "--seed", "1", "--json",
                    (dir.path() / "soak.json").string(), "--output-dir", dir.path().string()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::size_t summary = run.out.find("\nruns: 16");
  EXPECT_NE(run.out.find(why, summary), std::string::npos) << run.out;
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(strategy_runs(document, "overlap_fs"), 0);
  EXPECT_EQ(strategy_runs(document, "as_ci") + strategy_runs(document, "overlap") +
                strategy_runs(document, "overlap_sched"),
            16);
}

// Whether this system can schedule a CLI's calls; skips the test with the reason when not.
#define SKIP_UNLESS_SCHEDULABLE()                             \
  if (const auto problem = sched::kernel_support_problem()) { \
    GTEST_SKIP() << *problem;                                 \
  }

TEST(RaceSoak, SchedPassesTheReferenceCliAndStatesWhatThatProves) {
#ifdef _WIN32
  const ChildRun refused = run_soak_exe({"--runs", "2", "--perturb", "sched"});
  EXPECT_EQ(refused.err,
            "error: --perturb sched cannot work here: scheduling the CLI's file calls needs "
            "Linux's seccomp user notification, which Windows does not have\n");
  EXPECT_EQ(refused.exit_code, 2);
#else
  SKIP_UNLESS_SCHEDULABLE();
  const TempDir dir;
  const ChildRun run = run_soak_exe({"--runs", "16", "--jobs", "8", "--perturb", "sched", "--json",
                                     (dir.path() / "soak.json").string(), "--output-dir",
                                     (dir.path() / "out").string()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  const nlohmann::json& figures = document["sched"];
  EXPECT_EQ(figures["scheduled_runs"], 16) << figures.dump();
  // The reference CLI's processes make some tens of file calls in the home, and a run holds one
  // when its change point falls among them (in most runs; in none with a chance below 1e-6).
  EXPECT_GT(figures["points_per_run"]["min"].get<int>(), 10) << figures.dump();
  EXPECT_GE(figures["runs_holding_a_call"].get<int>(), 1) << figures.dump();
  for (const char* line :
       {"scheduling points per run (median; ", "would have failed at least one of these 16 runs",
        " of 16 runs held a listener or hook-check call while the other"}) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
#endif
}

TEST(RaceSoak, SchedRefusesBeforeAnyRunWhereItsSocketsCannotListen) {
#ifdef _WIN32
  GTEST_SKIP() << "refused on Windows before the sockets (see above)";
#else
  SKIP_UNLESS_SCHEDULABLE();
  // A socket's path is at most 107 bytes; a temporary folder this long leaves no room for one.
  const TempDir dir;
  const fs::path temp = dir.path() / std::string(100, 't');
  fs::create_directory(temp);
  const ChildRun run =
      run_soak_exe({"--runs", "2", "--perturb", "sched"}, {{"TMPDIR", temp.string()}});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(
      run.err.starts_with("error: --perturb sched cannot open the runs' sockets: the socket "
                          "path " +
                          temp.string()))
      << run.err;
  EXPECT_TRUE(fs::is_empty(temp)) << "the sockets' folder outlived the refusal";
  EXPECT_EQ(run.out.find("runs: "), std::string::npos) << run.out;
#endif
}

TEST(RaceSoak, SchedFindsACheckThenActClaimThatNoPreloadReaches) {
#ifdef _WIN32
  GTEST_SKIP() << "the claim fakes and the scheduler are Linux's";
#else
  SKIP_UNLESS_SCHEDULABLE();
  // A listener polling every millisecond and a hook check, each claiming by a look and a mark
  // with nothing in between: found in about one run of twenty, so 400 runs miss it with a
  // chance of about 1e-8; the soak ends at the first.
  for (const char* race : {CLAIM_RACE_STATIC_PATH, CLAIM_RACE_RAW_PATH}) {
    SCOPED_TRACE(race);
    const TempDir dir;
    const ChildRun run =
        run_soak_exe({"--exe", race, "--runs", "400", "--until-fail", "--jobs", "8", "--perturb",
                      "sched", "--seed", "5", "--json", (dir.path() / "soak.json").string(),
                      "--output-dir", (dir.path() / "out").string()});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const nlohmann::json document = read_json(dir.path() / "soak.json");
    EXPECT_GE(document["failures"]["delivered_twice"].get<int>(), 1) << run.out;
    EXPECT_EQ(document["failed"], document["failures"]["delivered_twice"]) << run.out;
    EXPECT_GE(document["sched"]["runs_crossing_listener_and_hook_check"].get<int>(), 1);
  }
#endif
}
TEST(RaceSoak, TheDefaultPortfolioSchedulesItsShareWhereTheKernelAllows) {
  const TempDir dir;
  const ChildRun run = run_soak_exe({"--runs", "16", "--jobs", "8", "--seed", "3", "--json",
                                     (dir.path() / "soak.json").string(), "--output-dir",
                                     (dir.path() / "out").string()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  const int scheduled = strategy_runs(document, "overlap_sched");
  if (const auto problem = sched::kernel_support_problem()) {
    // Left out, with its share given to the fs delays (or the overlap), and the reason said.
    EXPECT_EQ(scheduled, 0);
    EXPECT_NE(run.out.find("  overlap with scheduled file calls: left out: "), std::string::npos)
        << run.out;
    EXPECT_TRUE(document["sched"].is_null());
    return;
  }
  EXPECT_NE(run.out.find("  overlap with scheduled file calls: 25 % of runs, hook checks -50 to "
                         "50 ms from the start of send, perturbation sched: 1 change point per "
                         "run"),
            std::string::npos)
      << run.out;
  // Seed 3 draws the scheduler for some of the 16 runs, and the statement covers those alone.
  ASSERT_GE(scheduled, 1) << run.out;
  EXPECT_LT(scheduled, 16) << run.out;
  EXPECT_EQ(document["sched"]["scheduled_runs"], scheduled) << run.out;
  EXPECT_NE(run.out.find("would have failed at least one of these " + std::to_string(scheduled) +
                         " runs"),
            std::string::npos)
      << run.out;
}

#ifdef SETUID_RACE_PATH
TEST(RaceSoak, APortfolioLeavesOutTheSchedulerForASetUserIdCli) {
  SKIP_UNLESS_SCHEDULABLE();
  // No-new-privileges would run the CLI without its privileges: a pinned --perturb sched
  // refuses it, a portfolio goes on without the scheduler and makes its runs as overlap.
  const TempDir dir;
  const std::string race = SETUID_RACE_PATH;
  const ChildRun run = run_soak_exe({"--exe", race, "--runs", "16", "--jobs", "4", "--seed", "3",
                                     "--json", (dir.path() / "soak.json").string(), "--output-dir",
                                     (dir.path() / "out").string()});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::size_t summary = run.out.find("\nruns: 16");
  EXPECT_NE(run.out.find("  overlap with scheduled file calls: left out: ", summary),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("is set-user-ID", summary), std::string::npos) << run.out;
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(document["passed"], 16) << run.out;
  EXPECT_EQ(strategy_runs(document, "overlap_sched"), 0) << run.out;
  const ChildRun pinned = run_soak_exe({"--exe", race, "--runs", "2", "--jobs", "2", "--perturb",
                                        "sched", "--output-dir", (dir.path() / "pinned").string()});
  EXPECT_EQ(pinned.exit_code, 2) << pinned.out << pinned.err;
}
#endif

#ifndef _WIN32
TEST(RaceSoak, ReplaysAScheduledFailureWithItsSchedule) {
  SKIP_UNLESS_SCHEDULABLE();
  const TempDir dir;
  const Env twice = {{"FAKE_VESK_FAULT", "twice"}};
  const ChildRun soak = run_soak_exe(
      {"--exe", FAKE_RACE_PATH, "--perturb", "sched", "--sched-points", "5", "--seed", "9",
       "--runs", "1", "--jobs", "1", "--output-dir", (dir.path() / "out").string()},
      twice);
  EXPECT_EQ(soak.exit_code, 1) << soak.out << soak.err;
  const std::string text = read_file(dir.path() / "out" / "run1_delivered_twice.txt");
  EXPECT_TRUE(
      text.starts_with("RACE_SCHED_SEED=9 RACE_SCHED_RUN=1 RACE_SCHED_POINTS=5 RACE_SCHED_DEPTH=1 "
                       "TOOLCHAIN_BOOTSTRAP=1 "))
      << text;
  EXPECT_NE(text.find("\nschedule: change point "), std::string::npos) << text;
  const ChildRun replay =
      run_soak_exe({"--replay", (dir.path() / "out" / "run1_delivered_twice.txt").string(),
                    "--runs", "2", "--jobs", "2"},
                   twice);
  EXPECT_EQ(replay.exit_code, 1) << replay.out << replay.err;
  EXPECT_NE(replay.out.find("failed again: 2 of 2"), std::string::npos) << replay.out;
  // The reruns were scheduled, each drawing its change point among the saved run's 1..5.
  EXPECT_NE(replay.out.find("drawn among 1..K, K 5: "), std::string::npos) << replay.out;
}
#endif

#ifdef __linux__
TEST(RaceSoak, EndsWithoutAVerdictWhenNoClaimOfTheCliWasDelayed) {
  // The fake claims through system calls of its own, so the library delays its reads but never
  // its claim.
  const TempDir dir;
  const fs::path json = dir.path() / "soak.json";
  const ChildRun run =
      run_soak_exe({"--exe", FAKE_RACE_PATH, "--runs", "16", "--jobs", "2", "--hook-offset",
                    "0..40", "--perturb", "fs", "--fs-delay", "20", "--json", json.string(),
                    "--output-dir", (dir.path() / "out").string()},
                   {{"FAKE_VESK_FAULT", "raw_claim"}});
  const std::string message =
      "the fs perturbation delayed no call that claims or removes a message (rename, renameat, "
      "unlink, unlinkat, open with O_CREAT or O_TRUNC) in the listener or the hook check: a CLI "
      "that claims through raw system calls cannot be perturbed this way";
  EXPECT_EQ(run.err, "error: " + message + "\n");
  EXPECT_EQ(run.exit_code, 2);
  const nlohmann::json document = read_json(json);
  EXPECT_LE(document["total_runs"].get<int>(), 5) << run.out;
  EXPECT_EQ(document["reach_problem"], message);
  // The message says the library reached the CLI (it delayed other calls), but no claim.
  for (const char* command : {"listener", "hook-check"}) {
    for (const char* kind : {"rename", "renameat", "unlink", "unlinkat", "open_create"}) {
      EXPECT_EQ(document["delayed_calls"][command][kind], 0) << command << " " << kind;
    }
  }
  EXPECT_NE(run.out.find("no verdict: " + message + "\n"), std::string::npos) << run.out;
}
#endif

TEST(RaceSoak, CatchesAFakeThatDeliversTwiceInOneRunOfTen) {
  const TempDir dir;
  fs::create_directory(dir.path() / "runs");
  const ChildRun run =
      run_soak_exe({"--exe", FAKE_RACE_PATH, "--runs", "100", "--jobs", "4", "--output-dir",
                    (dir.path() / "out").string(), "--json", (dir.path() / "soak.json").string()},
                   {{"FAKE_VESK_FAULT", "twice_sometimes"},
                    {"FAKE_VESK_RUN_DIR", (dir.path() / "runs").string()}});
  EXPECT_EQ(run.exit_code, 1);
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(document["total_runs"], 100);
  // The fake's draws from the run numbers 0 to 99 make exactly ten of them deliver twice, unless
  // a slow start cut a run short before its listener could.
  const int twice = document["failures"]["delivered_twice"].get<int>();
  const int slow = slow_starts(document);
  EXPECT_EQ(document["failed"].get<int>(), twice + slow) << run.out;
  EXPECT_LE(twice, 10) << run.out;
  EXPECT_GE(twice, 10 - slow) << run.out;
  if (slow == 0) {
    EXPECT_LE(document["interval_95"]["lower"].get<double>(), 0.1);
    EXPECT_GE(document["interval_95"]["upper"].get<double>(), 0.1);
  }
  EXPECT_NE(run.out.find(rate_line(document)), std::string::npos) << run.out;
  const auto& outputs = document["saved_outputs"];
  const auto saved_twice = std::find_if(outputs.begin(), outputs.end(), [](const auto& output) {
    return output["kind"] == "delivered_twice";
  });
  ASSERT_NE(saved_twice, outputs.end()) << run.out;
  const fs::path saved = (*saved_twice)["file"].get<std::string>();
  EXPECT_NE(read_file(saved).find("--- the test's captured output ---\n"), std::string::npos);
  EXPECT_NE(read_file(saved).find("exactly-once invariant violated: stream_count=2 hook_count=0"),
            std::string::npos);
}

// The soak's early verdict rests on runs 1..N in start order, N its early_verdict_after: all of
// them counted, and N the first prefix whose runs settle the document's maximum either way.
void expect_settled_by_the_start_order(const nlohmann::json& document, const std::string& out) {
  ASSERT_TRUE(document["settled_after"].is_number()) << out;
  const auto early_verdict_after = document["settled_after"].get<std::size_t>();
  std::vector<int> failed(document["total_runs"].get<std::size_t>() + 1, -1);  // by run number
  for (const nlohmann::json& record : document["runs"]) {
    const auto number = record["run"].get<std::size_t>();
    ASSERT_LT(number, failed.size());
    failed[number] = record["outcome"] != "passed";
  }
  std::size_t failures = 0;
  for (std::size_t n = 1; n <= early_verdict_after; ++n) {
    ASSERT_NE(failed[n], -1) << "run " << n << " is missing";
    failures += failed[n];
    EXPECT_EQ(rate_verdict(failures, n, document["max_failure_rate"].get<double>()) !=
                  RateVerdict::Unsettled,
              n == early_verdict_after)
        << n;
  }
  // The runs that were under way count in the figures, and the summary says how many.
  EXPECT_NE(
      out.find("settled after " + std::to_string(early_verdict_after) + " runs (in start order); " +
               std::to_string(failed.size() - 1 - early_verdict_after) +
               " more were already running and are counted in the final figures\n"),
      std::string::npos)
      << out;
}

TEST(RaceSoak, StopsOnceTheRateIsShownAboveTheLimit) {
  const TempDir dir;
  fs::create_directory(dir.path() / "runs");
  const ChildRun run =
      run_soak_exe({"--exe", FAKE_RACE_PATH, "--plain", "--runs", "1000", "--jobs", "16",
                    "--max-failure-rate", "1%", "--output-dir", (dir.path() / "out").string(),
                    "--json", (dir.path() / "soak.json").string()},
                   {{"FAKE_VESK_FAULT", "twice_sometimes"},
                    {"FAKE_VESK_RUN_DIR", (dir.path() / "runs").string()},
                    fake_log_variable(dir)});
  EXPECT_EQ(run.exit_code, 1);
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  // One run in ten fails: a few dozen settle it, far from the 1000 asked for. How many more were
  // under way by then depends on the machine.
  EXPECT_LT(document["total_runs"].get<int>(), 1000) << run.out;
  expect_settled_by_the_start_order(document, run.out);
  // Runs stopped under way may have delivered twice too, uncounted.
  const std::vector<nlohmann::json> log = fake_log(dir);
  EXPECT_GT(count_of(log, "poll"), 0u) << "no listener ran";
  EXPECT_GE(marks_of(log, "twice_sometimes"),
            document["failures"]["delivered_twice"].get<std::size_t>());
  EXPECT_NE(run.out.find("the failure rate is above the allowed 1.00 %: fail\n"), std::string::npos)
      << run.out;
}

TEST(RaceSoak, StopsOnceTheReferenceCliIsShownWithinTheLimit) {
  const TempDir dir;
  const ChildRun run = run_soak_exe(
      {"--plain", "--runs", "1000", "--jobs", "16", "--max-failure-rate", "5%", "--output-dir",
       (dir.path() / "out").string(), "--json", (dir.path() / "soak.json").string()});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  // 70 clean runs settle it, far from the 1000 asked for.
  EXPECT_LT(document["total_runs"].get<int>(), 1000) << run.out;
  expect_settled_by_the_start_order(document, run.out);
  EXPECT_NE(run.out.find("the failure rate is at most the allowed 5.00 %: pass\n"),
            std::string::npos)
      << run.out;
}

// A soak's JSON document as race_soak writes it, from runs given as (outcome, pause, seconds).
fs::path soak_document(const TempDir& dir, const std::string& name, std::uint64_t seed,
                       const std::vector<std::tuple<Outcome, int, double>>& runs) {
  SoakReport report;
  report.soak_ids = {fixture::soak_id(seed)};
  report.config.exe = "/ci/" + name + "/stream_hook_race";
  report.config.jobs = 16;
  report.config.hook_range = HookTimingRange{0, 59};
  report.config.seed = seed;
  report.config.settle = 300ms;
  for (const auto& [outcome, pause, seconds] : runs) {
    FinishedRun run;
    run.number = report.records.size() + 1;
    run.outcome = outcome;
    run.hook_timing_ms = pause;
    run.seconds = seconds;
    report.records.push_back(run);
  }
  return dir.write(name + ".json", json_document(report));
}

TEST(RaceSoak, MergesTheDocumentsOfSoaksRunElsewhere) {
  const TempDir dir;
  const fs::path a =
      soak_document(dir, "a", 1, {{Outcome::Passed, 12, 0.5}, {Outcome::DeliveredTwice, 5, 0.7}});
  const fs::path b = soak_document(
      dir, "b", 2,
      {{Outcome::Passed, 33, 0.6}, {Outcome::Passed, 15, 0.5}, {Outcome::NeverDelivered, 8, 2.6}});
  const ChildRun run =
      run_soak_exe({"merge", a.string(), b.string(), "--json", (dir.path() / "all.json").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "\n"
            "merged from 2 soaks:\n"
            "  " +
                a.string() +
                ": 2 runs of /ci/a/stream_hook_race, seed 1\n"
                "  " +
                b.string() +
                ": 3 runs of /ci/b/stream_hook_race, seed 2\n"
                "runs: 5\n"
                "CLI under test: the one built into the race executable (--cli names it)\n"
                "pause between send and hook check: 0 to 59 ms\n"
                "settle window after the token is seen: 300 ms\n"
                "passed: 3\n"
                "failed: 2\n"
                "  delivered twice:             1\n"
                "  never delivered:             1\n"
                "  a CLI step failed:           0\n"
                "  the run broke or timed out:  0\n"
                "failure rate: 40.00 % (2 of 5), 95 % Wilson interval 11.76 % to 76.93 %\n"
                "wall time per run: median 0.600 s, p90 1.840 s, p99 2.524 s\n"
                "failure rate by pause between send and hook check:\n"
                "          pause   runs  failed      rate  95 % interval\n"
                "         0-9 ms      2       2  100.00 %  34.24 % to 100.00 %\n"
                "       10-19 ms      2       0    0.00 %  0.00 % to 65.76 %\n"
                "       30-39 ms      1       0    0.00 %  0.00 % to 79.35 %\n");
  const nlohmann::json merged = read_json(dir.path() / "all.json");
  EXPECT_EQ(merged["total_runs"], 5);
  EXPECT_EQ(merged["merged_from"][1]["file"], b.string());
  EXPECT_EQ(merged["runs"][4]["outcome"], "never_delivered");
  EXPECT_EQ(merged["runs"][4]["run"], 5);
}

// The race built against the reference CLI drives the fake that --cli names; every report says
// which CLI that was, and merge keeps the soaks of two CLIs apart.
TEST(RaceSoak, NamesTheCliUnderTestInEveryReport) {
  const TempDir dir;
  const std::string digest = *file_sha256(FAKE_VESK_PATH);
  const std::string named =
      std::string("CLI under test: ") + FAKE_VESK_PATH + " (sha256 " + digest + ")\n";
  const fs::path fake_json = dir.path() / "fake.json";
  const fs::path fake_junit = dir.path() / "fake.xml";
  const ChildRun fake =
      run_soak_exe({"--cli", FAKE_VESK_PATH, "--runs", "2", "--jobs", "2", "--output-dir",
                    (dir.path() / "out").string(), "--json", fake_json.string(), "--junit",
                    fake_junit.string(), "--markdown", (dir.path() / "fake.md").string()},
                   {{"FAKE_VESK_FAULT", "twice"}});
  EXPECT_EQ(fake.exit_code, 1) << fake.out << fake.err;
  EXPECT_TRUE(fake.out.find(named) < fake.out.find("\n\n")) << "the header names it";
  EXPECT_NE(fake.out.rfind(named), fake.out.find(named)) << "so does the summary";
  const nlohmann::json document = read_json(fake_json);
  EXPECT_EQ(document["cli"]["path"], FAKE_VESK_PATH);
  EXPECT_EQ(document["cli"]["sha256"], digest);
  EXPECT_EQ(document["failures"]["delivered_twice"], 2);
  const std::string saved = read_file(document["saved_outputs"][0]["file"].get<std::string>());
  EXPECT_NE(saved.find(named), std::string::npos) << saved;
  // The line that reruns it drives the same CLI.
  EXPECT_NE(saved.substr(0, saved.find('\n')).find(std::string("RACE_VESK_CLI=") + FAKE_VESK_PATH),
            std::string::npos)
      << saved;
  const std::string junit = read_file(fake_junit);
  EXPECT_NE(junit.find("<failure type=\""), std::string::npos) << junit;
  EXPECT_EQ(fixture::junit_problem(fake_junit).value_or(""), "");
  EXPECT_TRUE(read_file(dir.path() / "fake.md").starts_with("## race_soak: failed (2 of 2"));

  const fs::path reference_json = dir.path() / "reference.json";
  const fs::path reference_junit = dir.path() / "reference.xml";
  const ChildRun reference =
      run_soak_exe({"--runs", "2", "--jobs", "2", "--json", reference_json.string(), "--junit",
                    reference_junit.string()});
  EXPECT_EQ(reference.exit_code, 0) << reference.out << reference.err;
  EXPECT_EQ(read_file(reference_junit).find("<failure"), std::string::npos);
  EXPECT_EQ(fixture::junit_problem(reference_junit).value_or(""), "");

  const ChildRun merged = run_soak_exe({"merge", reference_json.string(), fake_json.string()});
  EXPECT_EQ(merged.exit_code, 2);
  EXPECT_NE(merged.err.find("they soaked different CLIs (" + std::string(FAKE_VESK_PATH) +
                            " sha256 " + digest + " against "),
            std::string::npos)
      << merged.err;
}

TEST(RaceSoak, RefusesToMergeWhatItCannotReadOrCompare) {
  const TempDir dir;
  const fs::path a = soak_document(dir, "a", 1, {{Outcome::Passed, 12, 0.5}});
  nlohmann::json unsettled = read_json(a);
  unsettled["settle_ms"] = 0;
  unsettled["soak_ids"] = {fixture::soak_id(2)};
  const fs::path b = dir.write("b.json", unsettled.dump());
  const fs::path old = dir.write("old.json", "{\"runs\": []}");
  const fs::path copy = dir.write("copy.json", read_file(a));
  const fs::path missing = dir.path() / "missing.json";
  expect_usage_errors({
      {{"merge"}, "error: merge needs the JSON documents of one or more soaks\n"},
      {{"merge", a.string(), "--bogus"}, "error: unknown option '--bogus' for merge\n"},
      {{"merge", a.string(), missing.string()},
       "error: cannot read " + missing.string() + ": " +
           std::make_error_code(std::errc::no_such_file_or_directory).message() + "\n"},
      {{"merge", old.string()},
       "error: " + old.string() +
           " is not the JSON document of a soak: no valid \"format_version\"\n"},
      {{"merge", a.string(), a.string()},
       "error: cannot merge " + a.string() + " with " + a.string() + ": both hold the soak " +
           fixture::soak_id(1) + ", whose runs would count twice\n"},
      {{"merge", a.string(), copy.string()},
       "error: cannot merge " + copy.string() + " with " + a.string() + ": both hold the soak " +
           fixture::soak_id(1) + ", whose runs would count twice\n"},
      {{"merge", a.string(), b.string()},
       "error: cannot merge " + b.string() + " with " + a.string() +
           ": their settle windows differ (0 ms against 300 ms)\n"},
  });
}

TEST(RaceSoak, CountsADoubleDeliveryHoweverMuchTheCliPrinted) {
  // Each run's output outgrows what the soak holds in memory: it goes to a file, is judged from
  // there, saved whole for the first failure and removed.
  const TempDir dir;
  const fs::path out = dir.path() / "out";
  const ChildRun run =
      run_soak_exe({"--exe", FAKE_RACE_PATH, "--runs", "2", "--jobs", "2", "--output-dir",
                    out.string(), "--json", (dir.path() / "soak.json").string()},
                   {{"FAKE_VESK_FAULT", "stdout_flood,twice"}, {"FAKE_VESK_FLOOD_MIB", "3"}});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(document["failures"]["delivered_twice"].get<int>() + slow_starts(document), 2)
      << run.out;
  ASSERT_EQ(document["saved_outputs"].size(), 1u) << run.out;
  const fs::path saved = document["saved_outputs"][0]["file"].get<std::string>();
  EXPECT_GT(fs::file_size(saved), std::uintmax_t{3} << 20);
  EXPECT_NE(read_file(saved).find("exactly-once invariant violated: stream_count=2"),
            std::string::npos);
  EXPECT_EQ(fixture::entries_in(out), 1u);
}

TEST(RaceSoak, TheVariablesOfItsOwnEnvironmentChangeNoOutcome) {
  // Each of these would change what a run reports if a run inherited it: a report on standard
  // error, a fatal setting, another pause or settle window.
  const Env poisoned = {
      {"TEST_NOCAPTURE", "1"},     {"TEST_THREADS", "0"},          {"TEST_SHUFFLE", "1"},
      {"TEST_SHUFFLE_SEED", "x"},  {"TEST_TIME_INTEGRATION", "x"}, {"MIN_STACK", "1"},
      {"BACKTRACE", "1"},          {"TERM", "xterm-256color"},     {"TOOLCHAIN_BOOTSTRAP", "0"},
      {"RACE_HOOK_DELAY_MS", "x"}, {"RACE_SETTLE_MS", "x"}};
  struct Case {
    const char* fault;
    const char* kind;
  };
  const Case cases[] = {{"twice", "delivered_twice"},
                        {"neither", "never_delivered"},
                        {"send_boom", "cli_step_failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const TempDir dir;
    Env env = poisoned;
    env.emplace_back("FAKE_VESK_FAULT", c.fault);
    env.push_back(fake_log_variable(dir));
    const ChildRun run = run_soak_exe(
        {"--exe", FAKE_RACE_PATH, "--plain", "--runs", "2", "--settle", "0", "--output-dir",
         dir.path().string(), "--json", (dir.path() / "soak.json").string()},
        env);
    EXPECT_EQ(run.exit_code, 1);
    const nlohmann::json document = read_json(dir.path() / "soak.json");
    EXPECT_EQ(document["failures"][c.kind].get<int>() + slow_starts(document), 2) << run.out;
    EXPECT_NE(run.out.find("pause between send and hook check: 50 ms (the race's default)\n"
                           "settle window after the token is seen: 0 ms\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(count_of(fake_log(dir), "poll"), 2u) << "a run's listener did not run";
  }
}

#ifndef _WIN32
// A stand-in for the race executable that records its process id and never ends by itself; one
// that ignores SIGTERM ends only when it is killed.
fs::path endless_script(const fs::path& dir, bool ignore_sigterm = false) {
  fs::path script = dir / "endless.sh";
  const std::string trap = ignore_sigterm ? "trap '' TERM\n" : "";
  EXPECT_FALSE(process::write_file(script, "#!/bin/sh\n" + trap + "echo $$ >> \"" +
                                               (dir / "pids").string() + "\"\nexec sleep 30\n"));
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::vector<pid_t> recorded_pids(const fs::path& dir) {
  std::vector<pid_t> pids;
  std::ifstream file(dir / "pids");
  for (pid_t pid = 0; file >> pid;) {
    pids.push_back(pid);
  }
  return pids;
}

// Sends SIGTERM to `soak` once `runs` runs have written their ids into `dir`, and finishes it.
ChildRun terminate_once_started(process::testing::TestChild& soak, const fs::path& dir,
                                std::size_t runs) {
  harness::fixture::eventually([&] { return recorded_pids(dir).size() >= runs; }, 20s, 10ms);
  EXPECT_EQ(recorded_pids(dir).size(), runs);
  ::kill(static_cast<pid_t>(soak.pid()), SIGTERM);
  return soak.finish(Clock::now() + 20s);
}

TEST(RaceSoak, StopsARunPastItsTimeout) {
  // A run that ignores SIGTERM is killed once its grace period is over.
  for (const bool ignore_sigterm : {false, true}) {
    SCOPED_TRACE(ignore_sigterm);
    const TempDir dir;
    const ChildRun run =
        run_soak_exe({"--exe", endless_script(dir.path(), ignore_sigterm).string(), "--runs", "2",
                      "--jobs", "2", "--timeout", "1s", "--output-dir", dir.path().string(),
                      "--json", (dir.path() / "soak.json").string()});
    EXPECT_EQ(run.exit_code, 1);
    const nlohmann::json document = read_json(dir.path() / "soak.json");
    EXPECT_EQ(document["failures"]["broke"], 2);
    for (const nlohmann::json& record : document["runs"]) {
      EXPECT_EQ(record["detail"], "timed out after 1 s");
      // The timeout ends the script's 30 s sleep after 1 s and at most the 3 s grace; the bound
      // leaves a loaded machine room.
      EXPECT_LT(record["seconds"].get<double>(), 20);
    }
    const std::vector<pid_t> pids = recorded_pids(dir.path());
    EXPECT_EQ(pids.size(), 2u);
    for (const pid_t pid : pids) {
      EXPECT_FALSE(process::testing::process_exists(pid)) << pid;
    }
  }
}

TEST(RaceSoak, AStoppedRunIsEndedWithEverythingItStarted) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
  };
  const TempDir dir;
  // A run that ignores SIGTERM and leaves a process outside its group: only ending the run's
  // descendants reaches that one.
  const fs::path escaping = dir.path() / "escaping.sh";
  EXPECT_FALSE(process::write_file(
      escaping,
      "#!/bin/sh\ntrap '' TERM\nsetsid sleep 30 </dev/null >/dev/null 2>&1 &\necho $! >> \"" +
          (dir.path() / "pids").string() + "\"\necho $$ >> \"" + (dir.path() / "pids").string() +
          "\"\nexec sleep 30\n"));
  fs::permissions(escaping, fs::perms::owner_all);
  const fs::path log = dir.path() / "fake.log";
  const Case cases[] = {
      {"a run that ignores SIGTERM, whose child left its group", {"--exe", escaping.string()}, {}},
      // The race's listener stops (SIGSTOP) the race once it has delivered; the race must still
      // end its listener and remove its home.
      {"a race that its listener stopped",
       {"--exe", FAKE_RACE_PATH},
       {{"FAKE_VESK_FAULT", "freezes_race"}, {"FAKE_VESK_LOG", log.string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--runs", "1", "--jobs", "1", "--timeout", "4s", "--json",
                             (dir.path() / "soak.json").string(), "--output-dir",
                             (dir.path() / "out").string()});
    const ChildRun run = run_soak_exe(args, c.env);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const nlohmann::json document = read_json(dir.path() / "soak.json");
    ASSERT_EQ(document["runs"].size(), 1u);
    EXPECT_EQ(document["runs"][0]["detail"], "timed out after 4 s");
  }
  const std::vector<pid_t> pids = recorded_pids(dir.path());
  EXPECT_EQ(pids.size(), 2u) << "the script and the process that left its group";
  for (const pid_t pid : pids) {
    EXPECT_FALSE(process::testing::process_exists(pid)) << pid;
  }
  std::ifstream runs(log);
  std::size_t logged = 0;
  for (std::string line; std::getline(runs, line); ++logged) {
    const nlohmann::json entry = nlohmann::json::parse(line);
    EXPECT_FALSE(process::testing::process_exists(entry["pid"].get<pid_t>())) << line;
    EXPECT_FALSE(fs::exists(entry["HOME"].get<std::string>())) << line;
  }
  // The listener and the send ran, and the listener stopped the race.
  EXPECT_GE(logged, 2u);
}

TEST(RaceSoak, EndsWhatRunsThatExitedByThemselvesLeftBehind) {
  const TempDir dir;
  // Exits at once with status 0, as a race that ended its test does, but leaves a process
  // outside its group, which comes to race_soak.
  const fs::path leaving = dir.path() / "leaving.sh";
  EXPECT_FALSE(process::write_file(
      leaving, "#!/bin/sh\nsetsid sleep 30 </dev/null >/dev/null 2>&1 &\necho $! >> \"" +
                   (dir.path() / "pids").string() + "\"\n"));
  fs::permissions(leaving, fs::perms::owner_all);
  // Quicker than the pause between the sweeps after such runs: only the last sweep, as the soak
  // ends, reaches the later ones.
  const ChildRun run = run_soak_exe({"--exe", leaving.string(), "--runs", "3", "--jobs", "1",
                                     "--output-dir", (dir.path() / "out").string()},
                                    {});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const std::vector<pid_t> pids = recorded_pids(dir.path());
  EXPECT_EQ(pids.size(), 3u);
  for (const pid_t pid : pids) {
    EXPECT_FALSE(process::testing::process_exists(pid)) << pid;
  }
}

TEST(RaceSoak, StopsAndReapsItsRunsOnSigterm) {
  const TempDir dir;
  process::testing::TestChild soak(
      soak_command({"--exe", endless_script(dir.path()).string(), "--until-fail", "--jobs", "2"},
                   {}),
      std::nullopt);
  const ChildRun run = terminate_once_started(soak, dir.path(), 2);
  EXPECT_EQ(run.exit_code, 143);
  EXPECT_NE(run.out.find("interrupted by SIGTERM; 2 runs under way were stopped and not counted\n"
                         "runs: 0 in "),
            std::string::npos)
      << run.out;
  for (const pid_t pid : recorded_pids(dir.path())) {
    EXPECT_FALSE(process::testing::process_exists(pid)) << pid;
  }
}

TEST(RaceSoak, CountsARunThatEndsWithAVerdictAfterTheStopSignal) {
  // A race stand-in that, asked to stop, reports a double delivery and ends as a failed race does.
  const TempDir dir;
  const std::string report =
      "\nthread 'stream_and_hook_check_deliver_exactly_once' (7) panicked at " +
      std::string(race::locations::kExactlyOnce.file) + ":" +
      std::to_string(race::locations::kExactlyOnce.line) + ":" +
      std::to_string(race::locations::kExactlyOnce.column) +
      ":\nexactly-once invariant violated: stream_count=2 hook_count=0\n";
  const nlohmann::json result = {{"type", "test"},
                                 {"name", "stream_and_hook_check_deliver_exactly_once"},
                                 {"event", "failed"},
                                 {"stdout", report}};
  const fs::path result_file = dir.write("result.json", result.dump() + "\n");
  const fs::path script = dir.write(
      "late_verdict.sh", "#!/bin/sh\necho $$ >> \"" + (dir.path() / "pids").string() +
                             "\"\ntrap 'kill $sleeper; cat \"" + result_file.string() +
                             "\"; exit 101' TERM\nsleep 30 &\nsleeper=$!\nwait $sleeper\n");
  fs::permissions(script, fs::perms::owner_all);
  process::testing::TestChild soak(
      soak_command({"--exe", script.string(), "--runs", "1", "--output-dir", dir.path().string(),
                    "--json", (dir.path() / "soak.json").string()},
                   {}),
      std::nullopt);
  const ChildRun run = terminate_once_started(soak, dir.path(), 1);
  EXPECT_EQ(run.exit_code, 143);
  EXPECT_NE(run.out.find("interrupted by SIGTERM; 0 runs under way were stopped and not counted\n"
                         "runs: 1 in "),
            std::string::npos)
      << run.out;
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(document["failures"]["delivered_twice"], 1) << run.out;
  EXPECT_EQ(document["cancelled_runs"], 0);
  EXPECT_FALSE(process::testing::process_exists(recorded_pids(dir.path())[0]));
}

TEST(RaceSoak, EndsWithStatusTwoWhenItCannotWriteWhatItReports) {
  // Race stand-ins that take away, once the soak has checked them, the place where it writes.
  const TempDir dir;
  const fs::path out = dir.path() / "out";
  const fs::path docs = dir.path() / "docs";
  const fs::path json = docs / "soak.json";
  const nlohmann::json passed = {{"type", "test"}, {"name", "race"}, {"event", "ok"}};
  // A run started after the first has failed to save waits, so that it is still running when the
  // soak ends: only the first run ends by itself, however fast the machine starts the next.
  const std::string later_runs_wait = "[ -e \"" + out.string() + "\" ] && sleep 10\n";
  struct Case {
    const char* name;
    std::string script;
    std::string err;
    std::size_t runs;
  };
  const Case cases[] = {
      {"a file where the outputs go", later_runs_wait + "touch \"" + out.string() + "\"\nexit 3\n",
       "error: cannot save the output of run 1 in " + out.string() + ": " +
           std::make_error_code(std::errc::not_a_directory).message() + "\n",
       1},
      {"no folder for what a run prints beyond memory",
       later_runs_wait + "touch \"" + out.string() + "\"\nhead -c 2000000 /dev/zero | tr '\\0' x\n",
       "error: run 1: cannot keep its output in " + (out / "run1.stdout.spill").string() +
           "\nerror: cannot save the output of run 1 in " + out.string() + ": " +
           std::make_error_code(std::errc::not_a_directory).message() + "\n",
       1},
      {"no folder for the JSON document",
       "rm -rf \"" + docs.string() + "\"\necho '" + passed.dump() + "'\n",
       "error: cannot write " + json.string() + ": " +
           std::make_error_code(std::errc::no_such_file_or_directory).message() + "\n",
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::create_directories(docs);
    const fs::path script = dir.write("race.sh", "#!/bin/sh\n" + c.script);
    fs::permissions(script, fs::perms::owner_all);
    const ChildRun run = run_soak_exe({"--exe", script.string(), "--plain", "--runs", "3", "--jobs",
                                       "1", "--output-dir", out.string(), "--json", json.string()});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.out.find("runs: " + std::to_string(c.runs) + " in "), std::string::npos)
        << run.out;
    EXPECT_FALSE(fs::exists(json) && fs::file_size(json) == 0);
  }
}

TEST(RaceSoak, CountsRunsThatEndedWhileTheSoakWasSuspended) {
  // Sixteen race stand-ins that pass after a second; the soak is stopped past their timeout and
  // finds them all ended when it goes on.
  const TempDir dir;
  const nlohmann::json result = {
      {"type", "test"}, {"name", "stream_and_hook_check_deliver_exactly_once"}, {"event", "ok"}};
  const fs::path result_file = dir.write("result.json", result.dump() + "\n");
  const fs::path script =
      dir.write("pass_late.sh", "#!/bin/sh\necho $$ >> \"" + (dir.path() / "pids").string() +
                                    "\"\nsleep 1\ncat \"" + result_file.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  process::testing::TestChild soak(
      soak_command(
          {"--exe", script.string(), "--runs", "16", "--jobs", "16", "--timeout", "3s",
           "--output-dir", dir.path().string(), "--json", (dir.path() / "soak.json").string()},
          {}),
      std::nullopt);
  harness::fixture::eventually([&] { return recorded_pids(dir.path()).size() >= 16; }, 20s, 10ms);
  ASSERT_EQ(recorded_pids(dir.path()).size(), 16u);
  ::kill(static_cast<pid_t>(soak.pid()), SIGSTOP);
  // The suspend is the behaviour: it outlasts the runs' timeout.
  std::this_thread::sleep_for(4s);
  ::kill(static_cast<pid_t>(soak.pid()), SIGCONT);
  const ChildRun run = soak.finish(Clock::now() + 30s);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(document["passed"], 16) << run.out;
}
#endif

TEST(RaceSoak, ReplaysASavedFailureFromTheCommandThatHeadsIt) {
  const TempDir dir;
  const ChildRun soak = run_soak_exe({"--exe", FAKE_RACE_PATH, "--plain", "--runs", "1", "--jobs",
                                      "1", "--output-dir", (dir.path() / "out").string()},
                                     {{"FAKE_VESK_FAULT", "twice"}});
  EXPECT_EQ(soak.out.rfind("race_soak: 1 run of " + fs::absolute(FAKE_RACE_PATH).string() +
                               ", 1 at a time\n"
                               "strategy: every run as CI runs it (--plain)\n"
                               "CLI under test: the one built into the race executable (--cli "
                               "names it)\n"
                               "pause between send and hook check: 50 ms (the race's default)\n",
                           0),
            0u)
      << soak.out;
  const fs::path saved = dir.path() / "out" / "run1_delivered_twice.txt";
  const std::string text = read_file(saved);
  EXPECT_EQ(text.substr(0, text.find('\n')), "TOOLCHAIN_BOOTSTRAP=1 RACE_SETTLE_MS=300 " +
                                                 fs::absolute(FAKE_RACE_PATH).string() +
                                                 " -Z unstable-options --format json");
  EXPECT_NE(soak.out.find("what to do next:\n  delivered twice: both outputs are in the saved "
                          "file; a claim that looks at the message and then marks it is the "
                          "usual cause; replay it with race_soak --replay " +
                          saved.string() + "\n"),
            std::string::npos)
      << soak.out;
  // The fault comes from the environment the replay is started in, so without it the same run
  // passes: the reruns are the race's own, not copies of the saved outcome.
  struct Case {
    Env env;
    int exit_code;
    const char* tally;
  };
  const Case cases[] = {{{{"FAKE_VESK_FAULT", "twice"}}, 1, "failed again: 3 of 3 (100.00 %)"},
                        {{}, 0, "failed again: 0 of 3 (0.00 %)"}};
  for (const Case& c : cases) {
    const ChildRun replay =
        run_soak_exe({"--replay", saved.string(), "--runs", "3", "--jobs", "3"}, c.env);
    EXPECT_EQ(replay.exit_code, c.exit_code) << replay.out << replay.err;
    EXPECT_NE(replay.out.find(c.tally), std::string::npos) << replay.out;
  }
}

#ifndef _WIN32
// The new user's script: read, print, then delete, with no lock; with NEW_USER_VESK_CLAIM=rename
// the claim is a rename into a folder of claimed messages.
TEST(RaceSoak, TheDefaultsFindACheckThenActClaimAndPassItsAtomicForm) {
  const TempDir dir;
  const ChildRun run =
      run_soak_exe({"--exe", NEW_USER_RACE_PATH, "--runs", "200", "--until-fail", "--jobs", "8",
                    "--seed", "5", "--json", (dir.path() / "soak.json").string(), "--output-dir",
                    (dir.path() / "out").string()});
  const nlohmann::json document = read_json(dir.path() / "soak.json");
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_GE(document["failures"]["delivered_twice"].get<int>(), 1) << run.out;
  EXPECT_NE(run.out.find("failure rate by strategy:\n"), std::string::npos) << run.out;
  ASSERT_FALSE(document["saved_outputs"].empty()) << run.out;
  // The saved command, given to a shell, runs that run of the race.
  const std::string saved = read_file(document["saved_outputs"][0]["file"].get<std::string>());
  const std::string line = saved.substr(0, saved.find('\n'));
  EXPECT_NE(line.find("RACE_HOOK_OFFSET_MS="), std::string::npos) << line;
  process::ChildCommand shell;
  shell.program = "/bin/sh";
  shell.args = {"-c", line};
  shell.stdin_mode = process::StdinMode::Empty;
  const ChildRun rerun = process::testing::run_child(shell, std::nullopt, 60s);
  EXPECT_TRUE(rerun.exit_code == 0 || rerun.exit_code == 101) << rerun.err;
  EXPECT_NE(rerun.out.find("stream_and_hook_check_deliver_exactly_once"), std::string::npos)
      << rerun.out << rerun.err;

  const ChildRun atomic = run_soak_exe(
      {"--exe", NEW_USER_RACE_PATH, "--runs", "24", "--jobs", "8", "--seed", "5", "--json",
       (dir.path() / "atomic.json").string(), "--output-dir", (dir.path() / "atomic").string()},
      {{"NEW_USER_VESK_CLAIM", "rename"}});
  EXPECT_EQ(atomic.exit_code, 0) << atomic.out;
  EXPECT_GT(strategy_runs(read_json(dir.path() / "atomic.json"), "overlap_fs"), 0);
}
#endif

#ifdef __linux__
TEST(RaceSoak, TheDefaultFsDelaysLeaveASlowCorrectCliPassing) {
  // The fake's listener makes 200 file calls for each message it delivers. Unbounded delays of
  // up to 40 ms before each hold the message back past the race's 2 s wait, so the fault is
  // real; the portfolio's delays are bounded per run and leave it passing.
  const TempDir dir;
  const Env slow = {{"FAKE_VESK_FAULT", "many_file_calls"}};
  const ChildRun unbounded = run_soak_exe(
      {"--exe", FAKE_RACE_PATH, "--runs", "4", "--jobs", "4", "--hook-offset", "0", "--perturb",
       "fs", "--fs-delay", "40", "--json", (dir.path() / "unbounded.json").string(), "--output-dir",
       (dir.path() / "unbounded").string()},
      slow);
  EXPECT_GE(read_json(dir.path() / "unbounded.json")["failures"]["never_delivered"].get<int>(), 1)
      << unbounded.out;

  Env logged = slow;
  logged.emplace_back("FAKE_VESK_LOG", (dir.path() / "bounded.log").string());
  const ChildRun bounded = run_soak_exe(
      {"--exe", FAKE_RACE_PATH, "--runs", "32", "--jobs", "8", "--seed", "1", "--json",
       (dir.path() / "bounded.json").string(), "--output-dir", (dir.path() / "bounded").string()},
      logged);
  const nlohmann::json document = read_json(dir.path() / "bounded.json");
  EXPECT_EQ(document["failed"].get<int>(), slow_starts(document)) << bounded.out;
  // Each run that passed had its listener write the journal of its delivery.
  const std::vector<nlohmann::json> log = race::testing::read_fake_log(dir.path() / "bounded.log");
  EXPECT_GT(count_of(log, "poll"), 0u) << "no listener ran";
  EXPECT_GE(marks_of(log, "many_file_calls"), document["passed"].get<std::size_t>());
  EXPECT_GT(strategy_runs(document, "overlap_fs"), 0) << bounded.out;
}

TEST(RaceSoak, RunsSixteenAtATimeAndOneBusyThreadPerProcessorItMayUse) {
  const std::optional<fs::path> taskset = harness::fixture::taskset_program();
  ASSERT_TRUE(taskset) << "taskset (util-linux) is not installed";
  for (const int processors : {1, 2}) {
    SCOPED_TRACE(processors);
    std::optional<std::vector<std::string>> args = harness::fixture::pin_to_processors(processors);
    if (!args) {
      continue;  // this test itself runs on fewer
    }
    // fake_vesk is no race and ends at once: the runs are all broken and quick.
    const TempDir dir;
    args->insert(args->end(), {RACE_SOAK_PATH, "--exe", FAKE_VESK_PATH, "--runs", "200",
                               "--perturb", "cpu", "--output-dir", dir.path().string(), "--json",
                               (dir.path() / "soak.json").string()});
    process::ChildCommand command = soak_command(*args, {});
    command.program = *taskset;
    const ChildRun run = process::testing::run_child(command, std::nullopt, 120s);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::string jobs = std::to_string(16 * processors);
    EXPECT_NE(run.out.find(", " + jobs + " at a time to start, more while the throughput rises"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("perturbation: cpu: " + std::to_string(processors) + " busy thread" +
                           (processors == 1 ? " " : "s ")),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_json(dir.path() / "soak.json")["jobs"], 16 * processors);
  }
}
#endif

}  // namespace
}  // namespace soak
