// The fs perturbation's preload library, run inside a probe program that makes the wrapped calls.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/testing/fake_environment.h"
#include "harness/testing/temp_dir.h"
#include "perturb/perturbation.h"
#include "process/testing/test_child.h"

namespace perturb {
namespace {

namespace fs = std::filesystem;
using Env = std::vector<std::pair<std::string, std::string>>;

constexpr std::chrono::seconds kTimeout{30};

process::testing::ChildRun run_probe(const fs::path& probe, std::vector<std::string> args,
                                     const Env& env) {
  return process::testing::run_child({probe, std::move(args), env, process::StdinMode::Empty},
                                     std::nullopt, kTimeout);
}

// The environment that preloads the library with `max_delay_us`, marking into `mark_dir`.
Env preload(const std::string& max_delay_us, const fs::path& mark_dir) {
  return {{"LD_PRELOAD", PERTURB_FS_LIBRARY},
          {"PERTURB_FS_MAX_DELAY_US", max_delay_us},
          {"PERTURB_FS_SEED", "1"},
          {"PERTURB_FS_MARK_DIR", mark_dir.string()}};
}

std::vector<std::string> marks_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The number after `key ` in the probe's output.
long long value_of(const std::string& out, const std::string& key) {
  const std::size_t at = out.find(key + " ");
  return at == std::string::npos ? -1 : std::stoll(out.substr(at + key.size() + 1));
}

TEST(PerturbFs, CallsReturnWhatTheyWouldWithoutTheLibrary) {
  const harness::fixture::TempDir plain_dir;
  const harness::fixture::TempDir preloaded_dir;
  const harness::fixture::TempDir marks;
  const auto plain = run_probe(FS_PROBE_PATH, {"calls", plain_dir.path().string()}, {});
  const auto preloaded = run_probe(FS_PROBE_PATH, {"calls", preloaded_dir.path().string()},
                                   preload("1000", marks.path()));
  const std::string expected =
      "open create: fd\n"
      "mode of a: 640\n"
      "write: 6 \n"
      "writev: 6 \n"
      "open again exclusive: -1 EEXIST\n"
      "open missing: -1 ENOENT\n"
      "open64: fd\n"
      "__open_2: fd\n"
      "__open64_2 missing: -1 ENOENT\n"
      "openat: fd\n"
      "openat create: fd\n"
      "mode of b: 604\n"
      "openat64 missing: -1 ENOENT\n"
      "__openat_2: fd\n"
      "__openat64_2: fd\n"
      "openat tmpfile: fd\n"
      "open bad flags: -1 ENOTDIR\n"
      "rename: 0 \n"
      "rename missing: -1 ENOENT\n"
      "renameat: 0 \n"
      "renameat2 noreplace: -1 EEXIST\n"
      "unlink: 0 \n"
      "unlink missing: -1 ENOENT\n"
      "unlinkat: 0 \n"
      "unlinkat folder: -1 EISDIR\n"
      "remove folder: 0 \n"
      "remove missing: -1 ENOENT\n"
      "write bad fd: -1 EBADF\n"
      "write closed pipe: -1 EPIPE\n"
      "errno after a write that succeeded: 4242\n"
      "errno after a rename that failed: ENOENT\n";
  EXPECT_EQ(plain.out, expected) << plain.err;
  EXPECT_EQ(preloaded.out, expected) << preloaded.err;
  EXPECT_EQ(preloaded.err, "");
  EXPECT_EQ(preloaded.exit_code, 0);
  // The library was there and acted: the probe's process left its mark.
  EXPECT_EQ(marks_in(marks.path()).size(), 1u);
}

// The only check of the delays themselves: a lower bound, which no load on the machine can break.
// 40 draws of 0 to 20 ms add up to 400 ms on average; below 100 ms is all but impossible.
TEST(PerturbFs, DelaysTheCallsAndMarksTheProcess) {
  const harness::fixture::TempDir marks;
  const auto run = run_probe(FS_PROBE_PATH, {"pace", "40"}, preload("20000", marks.path()));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_GE(value_of(run.out, "ms"), 100) << run.out;
  EXPECT_EQ(
      marks_in(marks.path()),
      std::vector<std::string>{"perturb_fs_probe." + std::to_string(value_of(run.out, "pid"))});
}

// What the processes of a run spent of its budget, as the library counts it in `file`.
std::uint64_t spent_in(const fs::path& file) {
  std::uint64_t spent = 0;
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(&spent), sizeof spent);
  return spent;
}

TEST(PerturbFs, SharesOneBudgetAmongARunsProcessesAndDrawsAgainWhatItDrewForASeed) {
  const harness::fixture::TempDir dir;
  const auto run_with = [&](const std::string& seed, const std::string& budget_us,
                            const fs::path& file) {
    Env env = preload("20000", dir.path());
    env[2].second = seed;
    env.emplace_back("PERTURB_FS_BUDGET_US", budget_us);
    env.emplace_back("PERTURB_FS_BUDGET_FILE", file.string());
    const auto run = run_probe(FS_PROBE_PATH, {"pace", "40"}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  };
  // 40 draws of up to 20 ms want about 400 ms: two processes get 50 ms between them.
  run_with("1", "50000", dir.path() / "shared");
  run_with("1", "50000", dir.path() / "shared");
  EXPECT_EQ(spent_in(dir.path() / "shared"), 50000u);
  // Under a bound they never reach, the same command line and seed draw the same delays in
  // another process; another seed draws others.
  run_with("1", "60000000", dir.path() / "first");
  run_with("1", "60000000", dir.path() / "again");
  run_with("2", "60000000", dir.path() / "other");
  EXPECT_GT(spent_in(dir.path() / "first"), 0u);
  EXPECT_EQ(spent_in(dir.path() / "again"), spent_in(dir.path() / "first"));
  EXPECT_NE(spent_in(dir.path() / "other"), spent_in(dir.path() / "first"));
}

TEST(PerturbFs, MarksAForkedChildAndBearsThreads) {
  const harness::fixture::TempDir marks;
  const auto forked = run_probe(FS_PROBE_PATH, {"fork"}, preload("1000", marks.path()));
  ASSERT_EQ(forked.exit_code, 0) << forked.err;
  const auto threads = run_probe(FS_PROBE_PATH, {"threads"}, preload("100", marks.path()));
  EXPECT_EQ(threads.exit_code, 0) << threads.err;
  EXPECT_EQ(threads.out, "threads done\n");
  // The parent writes nothing itself through the wrappers, so only the child marks; the threads'
  // process marks once however many threads write.
  const std::vector<std::string> found = marks_in(marks.path());
  EXPECT_EQ(found.size(), 2u);
  EXPECT_TRUE(std::find(found.begin(), found.end(),
                        "perturb_fs_probe." + std::to_string(value_of(forked.out, "child"))) !=
              found.end())
      << forked.out;
}

TEST(PerturbFs, StaysIdleInTheRaceExecutableAndOnBadSettings) {
  struct Case {
    const char* name;
    Env env;
  };
  const harness::fixture::TempDir marks;
  auto with = [&](Env env, const std::string& name, const std::string& value) {
    std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
    env.emplace_back(name, value);
    return env;
  };
  const Env good = preload("1000", marks.path());
  const Case cases[] = {
      {"the race executable", with(good, "PERTURB_FS_IDLE_EXE", FS_PROBE_PATH)},
      {"no delay", with(good, "PERTURB_FS_MAX_DELAY_US", "0")},
      {"empty delay", with(good, "PERTURB_FS_MAX_DELAY_US", "")},
      {"negative delay", with(good, "PERTURB_FS_MAX_DELAY_US", "-5")},
      {"delay in words", with(good, "PERTURB_FS_MAX_DELAY_US", "2ms")},
      {"delay too long", with(good, "PERTURB_FS_MAX_DELAY_US", "1000001")},
      {"delay overflowing", with(good, "PERTURB_FS_MAX_DELAY_US", "99999999999999999999999")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = run_probe(FS_PROBE_PATH, {"pace", "3"}, c.env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(marks_in(marks.path()), std::vector<std::string>{});
  }
  // Another executable's path leaves it acting.
  const auto other = run_probe(FS_PROBE_PATH, {"pace", "3"},
                               with(good, "PERTURB_FS_IDLE_EXE", FS_PROBE_STATIC_PATH));
  EXPECT_EQ(marks_in(marks.path()).size(), 1u) << other.err;
}

PerturbSettings fs_settings(const fs::path& race_executable) {
  PerturbSettings settings;
  settings.kind = PerturbKind::Fs;
  settings.fs_max_delay = std::chrono::microseconds(1500);
  settings.seed = 9;
  settings.fs_library = PERTURB_FS_LIBRARY;
  settings.race_executable = race_executable;
  return settings;
}

Env as_env(const std::vector<EnvironmentEntry>& entries) {
  return {entries.begin(), entries.end()};
}

TEST(Perturbation, FsGivesEachRunThePreloadAndASeedOfItsOwn) {
  auto started = Perturbation::start(fs_settings(FS_PROBE_STATIC_PATH),
                                     harness::fixture::env_of({{"LD_PRELOAD", "/opt/other.so"}}));
  ASSERT_TRUE(std::holds_alternative<Perturbation>(started))
      << std::get<PerturbError>(started).message;
  const Perturbation& perturbation = std::get<Perturbation>(started);
  EXPECT_EQ(perturbation.description(),
            "fs: up to 1.5 ms before rename, renameat, open, openat, unlink, write");
  const auto first = perturbation.run_environment(1);
  const std::map<std::string, std::string> env(first.begin(), first.end());
  EXPECT_EQ(env.at("LD_PRELOAD"), fs::canonical(PERTURB_FS_LIBRARY).string() + ":/opt/other.so");
  EXPECT_EQ(env.at("PERTURB_FS_MAX_DELAY_US"), "1500");
  EXPECT_EQ(env.at("PERTURB_FS_IDLE_EXE"), fs::canonical(FS_PROBE_STATIC_PATH).string());
  EXPECT_TRUE(fs::is_directory(env.at("PERTURB_FS_MARK_DIR")));
  EXPECT_EQ(env.size(), 5u);
  const auto second = perturbation.run_environment(2);
  const std::map<std::string, std::string> second_env(second.begin(), second.end());
  EXPECT_NE(second_env.at("PERTURB_FS_SEED"), env.at("PERTURB_FS_SEED"));
  EXPECT_EQ(perturbation.run_environment(1), first);

  // Dropping the perturbation removes its marks folder.
  const fs::path mark_dir = env.at("PERTURB_FS_MARK_DIR");
  started = PerturbError{};
  EXPECT_FALSE(fs::exists(mark_dir));
}

TEST(Perturbation, FsWithARunBudgetGivesEachRunAFileOfItsOwnToCountIn) {
  PerturbSettings settings = fs_settings(FS_PROBE_STATIC_PATH);
  settings.fs_run_budget = std::chrono::milliseconds(500);
  auto started = Perturbation::start(settings, harness::fixture::env_of({}));
  ASSERT_TRUE(std::holds_alternative<Perturbation>(started))
      << std::get<PerturbError>(started).message;
  const Perturbation& perturbation = std::get<Perturbation>(started);
  EXPECT_EQ(perturbation.description(),
            "fs: up to 1.5 ms before rename, renameat, open, openat, unlink, write, at most 500 ms "
            "a run");
  const auto first = perturbation.run_environment(1);
  const auto second = perturbation.run_environment(2);
  const std::map<std::string, std::string> env(first.begin(), first.end());
  const std::map<std::string, std::string> second_env(second.begin(), second.end());
  EXPECT_EQ(env.at("PERTURB_FS_BUDGET_US"), "500000");
  const fs::path budgets = fs::path(env.at("PERTURB_FS_BUDGET_FILE")).parent_path();
  EXPECT_TRUE(fs::is_directory(budgets));
  EXPECT_NE(second_env.at("PERTURB_FS_BUDGET_FILE"), env.at("PERTURB_FS_BUDGET_FILE"));
  EXPECT_EQ(fs::path(second_env.at("PERTURB_FS_BUDGET_FILE")).parent_path(), budgets);
  // Dropping the perturbation removes the budgets' folder too.
  started = PerturbError{};
  EXPECT_FALSE(fs::exists(budgets));
}

TEST(Perturbation, FsReportsWhetherTheCliWasReached) {
  struct Case {
    const char* name;
    const char* cli;
    const char* race_executable;
    bool reached;
  };
  const Case cases[] = {
      {"dynamically linked", FS_PROBE_PATH, FS_PROBE_STATIC_PATH, true},
      {"statically linked", FS_PROBE_STATIC_PATH, FS_PROBE_PATH, false},
      {"the race executable itself", FS_PROBE_PATH, FS_PROBE_PATH, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started =
        Perturbation::start(fs_settings(c.race_executable), harness::fixture::env_of({}));
    ASSERT_TRUE(std::holds_alternative<Perturbation>(started));
    const Perturbation& perturbation = std::get<Perturbation>(started);
    EXPECT_FALSE(perturbation.reached_cli());
    const auto run = run_probe(c.cli, {"pace", "2"}, as_env(perturbation.run_environment(1)));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(perturbation.reached_cli(), c.reached);
    const std::vector<std::string> expected =
        c.reached ? std::vector<std::string>{"perturb_fs_probe." +
                                             std::to_string(value_of(run.out, "pid"))}
                  : std::vector<std::string>{};
    EXPECT_EQ(perturbation.reached_processes(), expected);
  }
  EXPECT_EQ(std::get<Perturbation>(
                Perturbation::start(fs_settings(FS_PROBE_PATH), harness::fixture::env_of({})))
                .unreached_message(),
            "the fs perturbation reached no process of the CLI: a statically linked CLI, or one "
            "that makes none of these calls through the C library, cannot be perturbed this way");
}

TEST(Perturbation, FsRefusesWhatItCannotPreload) {
  const harness::fixture::TempDir dir;
  const fs::path colon_library = dir.path() / "lib:perturb.so";
  fs::copy_file(PERTURB_FS_LIBRARY, colon_library);
  struct Case {
    const char* name;
    PerturbSettings settings;
    std::string message;
  };
  PerturbSettings missing_library = fs_settings(FS_PROBE_PATH);
  missing_library.fs_library = dir.path() / "libnone.so";
  PerturbSettings folder_library = fs_settings(FS_PROBE_PATH);
  folder_library.fs_library = dir.path();
  PerturbSettings colon = fs_settings(FS_PROBE_PATH);
  colon.fs_library = colon_library;
  PerturbSettings missing_race = fs_settings(dir.path() / "no_race");
  const Case cases[] = {
      {"missing library", missing_library,
       "the fs perturbation's library " + missing_library.fs_library.string() +
           " is missing (it is built as perturb_fs)"},
      {"a folder for the library", folder_library,
       "the fs perturbation's library " + dir.path().string() +
           " is missing (it is built as perturb_fs)"},
      {"colon in the path", colon,
       "the fs perturbation's library path " + fs::canonical(colon_library).string() +
           " holds a colon or a blank, which LD_PRELOAD cannot carry"},
      {"missing race executable", missing_race,
       "the race executable " + (dir.path() / "no_race").string() + " is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = Perturbation::start(c.settings, harness::fixture::env_of({}));
    ASSERT_TRUE(std::holds_alternative<PerturbError>(started));
    EXPECT_EQ(std::get<PerturbError>(started).message, c.message);
  }
}

}  // namespace
}  // namespace perturb
