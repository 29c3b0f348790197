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

// Every probe run in this file is given this limit through run_probe, so it has to cover the
// slowest case, the 40 paced writes with delays of up to 20 ms each.
constexpr std::chrono::seconds kTimeout{30};

process::testing::ChildRun run_probe(const fs::path& probe, std::vector<std::string> args,
                                     const Env& env) {
  return process::testing::run_child({probe, std::move(args), env, process::StdinMode::Empty},
                                     std::nullopt, kTimeout);
}

// A counters' file of zeros in `dir`, as a soak makes one.
fs::path counts_file(const fs::path& dir) {
  // The counters travel as the raw bytes of DelayedCalls, so the file must have exactly that size
  // and layout before a preloaded process counts into it. The stream is a temporary that closes at
  // the end of its statement, so the zeros are in the file by the time the path is returned.
  fs::path file = dir / "delayed_calls";
  const DelayedCalls zero;
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(&zero), sizeof zero);
  return file;
}

// Reads the counters back as the same raw bytes. A file that cannot be opened leaves the initial
// counts in place, so a missing file looks like one in which nothing was counted.
DelayedCalls read_counts(const fs::path& file) {
  DelayedCalls counts;
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(&counts), sizeof counts);
  return counts;
}

// Sums over every command and every kind. The tests compare it with the counts they expect, which
// shows that no call was booked under another command or kind.
std::uint64_t total(const DelayedCalls& counts) {
  std::uint64_t sum = 0;
  for (const auto& command : counts.calls) {
    for (const std::uint64_t calls : command) {
      sum += calls;
    }
  }
  return sum;
}

// The environment that preloads the library with `max_delay_us`, counting into `counts`.
Env preload(const std::string& max_delay_us, const fs::path& counts) {
  // The order matters to the budget test, which replaces the seed by its position, env[2].
  return {{"LD_PRELOAD", PERTURB_FS_LIBRARY},
          {"PERTURB_FS_MAX_DELAY_US", max_delay_us},
          {"PERTURB_FS_SEED", "1"},
          {"PERTURB_FS_COUNTS", counts.string()}};
}

// The number after `key ` in the probe's output.
long long value_of(const std::string& out, const std::string& key) {
  // For key "ms", the text "ms 412" gives 412: the number starts one blank after the key and stoll
  // stops at the first character that is no digit. A key that is absent gives -1, which fails a
  // lower bound such as 100.
  const std::size_t at = out.find(key + " ");
  return at == std::string::npos ? -1 : std::stoll(out.substr(at + key.size() + 1));
}

// Runs the same calls with and without the library and compares both outputs with one fixed text.
// Each run has a folder of its own, because files left by the first would change what the
// exclusive opens and the renames of the second return.
TEST(PerturbFs, CallsReturnWhatTheyWouldWithoutTheLibrary) {
  const harness::fixture::TempDir plain_dir;
  const harness::fixture::TempDir preloaded_dir;
  const harness::fixture::TempDir counts_dir;
  const fs::path counts = counts_file(counts_dir.path());
  const auto plain = run_probe(FS_PROBE_PATH, {"calls", plain_dir.path().string()}, {});
  // With 31 counted calls of up to 1 ms each, the delays add about 31 ms at most.
  const auto preloaded =
      run_probe(FS_PROBE_PATH, {"calls", preloaded_dir.path().string()}, preload("1000", counts));
  // A call that succeeds prints its value, a blank and no error name, so the blank before the line
  // feed is part of the expected text. Descriptors appear as "fd", not as numbers. The last two
  // lines check errno: the library's own work must neither overwrite it after a success nor hide
  // the error of a failed call.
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
  // The library was there and counted each call by its kind, under no command of a CLI.
  const DelayedCalls delayed = read_counts(counts);
  // One kind of call and the exact number of times the probe makes it.
  struct Expected {
    CallKind kind;
    std::uint64_t calls;
  };
  // Every call the probe makes: the renames with the one that checks errno, unlink with remove
  // (renameat2 counts as renameat), the opens that create apart from the rest (the folder's, the
  // tmpfile's and /dev/null's among those), write with writev.
  const Expected expected_counts[] = {{CallKind::Rename, 3},     {CallKind::Renameat, 2},
                                      {CallKind::Unlink, 4},     {CallKind::Unlinkat, 2},
                                      {CallKind::OpenCreate, 3}, {CallKind::Open, 12},
                                      {CallKind::Write, 5}};
  for (const Expected& e : expected_counts) {
    // The kind's value is the index of its name, so kCallKindNames must keep the order of
    // CallKind.
    SCOPED_TRACE(kCallKindNames[static_cast<std::size_t>(e.kind)]);
    EXPECT_EQ(delayed.at(CliCommand::Other, e.kind), e.calls);
  }
  // 3 + 2 + 4 + 2 + 3 + 12 + 5 = 31: as each kind already matched, an equal total leaves no call
  // counted under any other command.
  EXPECT_EQ(total(delayed), 31u);
}

// The only check of the delays themselves: a lower bound, which no load on the machine can break.
// 40 draws of 0 to 20 ms add up to 400 ms on average; below 100 ms is all but impossible.
TEST(PerturbFs, DelaysTheCallsAndCountsThem) {
  const harness::fixture::TempDir dir;
  const fs::path counts = counts_file(dir.path());
  const auto run = run_probe(FS_PROBE_PATH, {"pace", "40"}, preload("20000", counts));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_GE(value_of(run.out, "ms"), 100) << run.out;
  // "pace 40" makes 40 writes and one plain open, hence the separate count of 1 below.
  EXPECT_EQ(read_counts(counts).at(CliCommand::Other, CallKind::Write), 40u);
  EXPECT_EQ(read_counts(counts).at(CliCommand::Other, CallKind::Open), 1u);
}

// What the processes of a run spent of its budget, as the library counts it in `file`.
std::uint64_t spent_in(const fs::path& file) {
  // Stays 0 when the file cannot be read, so a comparison of two files proves something only once
  // one of them is known to be above 0.
  std::uint64_t spent = 0;
  std::ifstream(file, std::ios::binary).read(reinterpret_cast<char*>(&spent), sizeof spent);
  return spent;
}

TEST(PerturbFs, SharesOneBudgetAmongARunsProcessesAndDrawsAgainWhatItDrewForASeed) {
  const harness::fixture::TempDir dir;
  // Runs the probe once with the given seed, budget and budget file. The counters' path is a
  // folder here rather than a file of counters; this test looks only at the budget file, and the
  // probe must still exit with 0.
  const auto run_with = [&](const std::string& seed, const std::string& budget_us,
                            const fs::path& file) {
    Env env = preload("20000", dir.path());
    // Index 2 is PERTURB_FS_SEED in the list that preload returns.
    env[2].second = seed;
    env.emplace_back("PERTURB_FS_BUDGET_US", budget_us);
    env.emplace_back("PERTURB_FS_BUDGET_FILE", file.string());
    const auto run = run_probe(FS_PROBE_PATH, {"pace", "40"}, env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
  };
  // 40 draws of up to 20 ms want about 400 ms: two processes get 50 ms between them.
  run_with("1", "50000", dir.path() / "shared");
  run_with("1", "50000", dir.path() / "shared");
  // The sum must be exactly the budget, not merely below it: the second process carries on from
  // what the first one spent, and the two together book 50000 microseconds and no more.
  EXPECT_EQ(spent_in(dir.path() / "shared"), 50000u);
  // Under a bound they never reach, the same command line and seed draw the same delays in
  // another process; another seed draws others.
  run_with("1", "60000000", dir.path() / "first");
  // 41 calls of at most 20 ms want no more than 820 ms, far below the budget of 60 s, so each file
  // holds the plain sum of its run's draws. Each run needs a file of its own because processes
  // that share one add to the same sum.
  run_with("1", "60000000", dir.path() / "again");
  run_with("2", "60000000", dir.path() / "other");
  // Rules out that the equality below holds only because both files are missing or hold 0.
  EXPECT_GT(spent_in(dir.path() / "first"), 0u);
  EXPECT_EQ(spent_in(dir.path() / "again"), spent_in(dir.path() / "first"));
  EXPECT_NE(spent_in(dir.path() / "other"), spent_in(dir.path() / "first"));
}

// Checks which command the calls are booked under: the one named by the process's first argument,
// also for its threads, a forked child and a program it starts, or else the one given in
// PERTURB_FS_COMMAND.
TEST(PerturbFs, CountsUnderTheCommandOfTheProcessOrOfWhatStartedIt) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env extra;
    CliCommand command;
    std::uint64_t writes;
  };
  // The 800 writes made by threads must all arrive, so a count lost between two threads fails that
  // case. The last case has no command among its arguments and relies on the variable alone.
  const Case cases[] = {
      {"the listener", {"poll", "pace", "3"}, {}, CliCommand::Listener, 3},
      {"the hook check", {"hook-check", "pace", "2"}, {}, CliCommand::HookCheck, 2},
      {"a forked child", {"stop", "fork"}, {}, CliCommand::Stop, 1},
      {"threads", {"send", "threads"}, {}, CliCommand::Send, 800},
      {"a program the send started", {"send", "exec", "3"}, {}, CliCommand::Send, 3},
      {"a command named by its starter",
       {"pace", "4"},
       {{"PERTURB_FS_COMMAND", "listener"}},
       CliCommand::Listener,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case lets its counters start from zero.
    const harness::fixture::TempDir dir;
    const fs::path counts = counts_file(dir.path());
    Env env = preload("100", counts);
    env.insert(env.end(), c.extra.begin(), c.extra.end());
    const auto run = run_probe(FS_PROBE_PATH, c.args, env);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const DelayedCalls delayed = read_counts(counts);
    EXPECT_EQ(delayed.at(c.command, CallKind::Write), c.writes);
    // The number of opens differs between cases and is not fixed here. What must hold is that
    // writes and opens under the expected command make up the whole total, with nothing booked
    // under Other.
    EXPECT_EQ(total(delayed),
              delayed.at(c.command, CallKind::Write) + delayed.at(c.command, CallKind::Open));
  }
}

// A preloaded library that stays idle must still let the program run normally, so each case
// expects exit code 0 as well as counters that remain zero.
TEST(PerturbFs, StaysIdleInTheRaceExecutableAndOnBadSettings) {
  struct Case {
    const char* name;
    Env env;
  };
  const harness::fixture::TempDir dir;
  const fs::path counts = counts_file(dir.path());
  // Removes the variable before appending it, so that the environment holds it once and the result
  // does not depend on which of two entries wins. A variable that was not set, such as
  // PERTURB_FS_IDLE_EXE, is simply added.
  auto with = [&](Env env, const std::string& name, const std::string& value) {
    std::erase_if(env, [&](const auto& entry) { return entry.first == name; });
    env.emplace_back(name, value);
    return env;
  };
  const Env good = preload("1000", counts);
  // 1000001 is one microsecond more than a second, and the last value does not fit in 64 bits;
  // both must turn the library off rather than be cut to some shorter delay.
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
    EXPECT_EQ(total(read_counts(counts)), 0u);
  }
  // Another executable's path leaves it acting.
  const auto other = run_probe(FS_PROBE_PATH, {"pace", "3"},
                               with(good, "PERTURB_FS_IDLE_EXE", FS_PROBE_STATIC_PATH));
  // 3 writes and 1 open. The sum is exact only because the cases above share this counters' file
  // and left it at zero.
  EXPECT_EQ(total(read_counts(counts)), 4u) << other.err;
}

// Valid settings that the tests then change one field at a time. The 1500 microseconds reappear in
// the expected texts as "1.5 ms" and in the environment as "1500", so these change together.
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
  ASSERT_TRUE(started.has_value()) << started.message();
  const Perturbation& perturbation = *started;
  EXPECT_EQ(perturbation.description(),
            "fs: up to 1.5 ms before rename, renameat, open, openat, unlink, write");
  const auto first = perturbation.run_environment(1);
  const std::map<std::string, std::string> env(first.begin(), first.end());
  // The library goes first and what the caller already preloads is kept behind it, parted by a
  // colon.
  EXPECT_EQ(env.at("LD_PRELOAD"), fs::canonical(PERTURB_FS_LIBRARY).string() + ":/opt/other.so");
  EXPECT_EQ(env.at("PERTURB_FS_MAX_DELAY_US"), "1500");
  EXPECT_EQ(env.at("PERTURB_FS_IDLE_EXE"), fs::canonical(FS_PROBE_STATIC_PATH).string());
  // The counters' file has its full size before any process of the run has started.
  EXPECT_EQ(fs::file_size(env.at("PERTURB_FS_COUNTS")), sizeof(DelayedCalls));
  EXPECT_EQ(perturbation.delayed_calls()->calls[0][0], 0u);
  // The library, the delay, the seed, the counters' file and the idle executable. Without a run
  // budget neither budget variable may appear.
  EXPECT_EQ(env.size(), 5u);
  const auto second = perturbation.run_environment(2);
  const std::map<std::string, std::string> second_env(second.begin(), second.end());
  EXPECT_NE(second_env.at("PERTURB_FS_SEED"), env.at("PERTURB_FS_SEED"));
  // Asking for run 1 again after run 2 gives the same entries, so they depend on the run's number
  // and not on the order of the calls.
  EXPECT_EQ(perturbation.run_environment(1), first);

  // Dropping the perturbation removes its folder.
  const fs::path counts_dir = fs::path(env.at("PERTURB_FS_COUNTS")).parent_path();
  // Assigning an error destroys the Perturbation held in the result. The reference `perturbation`
  // dangles from here on, which is why the folder's path was taken beforehand.
  started = harness::Unexpected{""};
  EXPECT_FALSE(fs::exists(counts_dir));

  // Its folder goes where the soak says.
  const harness::fixture::TempDir parent;
  PerturbSettings inside = fs_settings(FS_PROBE_STATIC_PATH);
  inside.fs_counts_parent = parent.path();
  started = Perturbation::start(inside, harness::fixture::env_of({}));
  ASSERT_TRUE(started.has_value());
  const auto entries = started->run_environment(1);
  const std::map<std::string, std::string> inside_env(entries.begin(), entries.end());
  // The first parent is the perturbation's own folder, the second the one it was told to use.
  EXPECT_EQ(fs::path(inside_env.at("PERTURB_FS_COUNTS")).parent_path().parent_path(),
            parent.path());
}

TEST(Perturbation, FsWithARunBudgetGivesEachRunAFileOfItsOwnToCountIn) {
  PerturbSettings settings = fs_settings(FS_PROBE_STATIC_PATH);
  // 500 ms appear as "500 ms" in the description and as "500000" microseconds in the environment.
  settings.fs_run_budget = std::chrono::milliseconds(500);
  auto started = Perturbation::start(settings, harness::fixture::env_of({}));
  ASSERT_TRUE(started.has_value()) << started.message();
  const Perturbation& perturbation = *started;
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
  // Separate files keep one run from using up another's budget, while the common folder lets them
  // be removed together.
  EXPECT_EQ(fs::path(second_env.at("PERTURB_FS_BUDGET_FILE")).parent_path(), budgets);
  // Dropping the perturbation removes the budgets' folder too.
  started = harness::Unexpected{""};
  EXPECT_FALSE(fs::exists(budgets));
}

TEST(Perturbation, FsTellsWhatItReached) {
  const harness::fixture::TempDir dir;
  const std::string none =
      "the fs perturbation delayed no call of the CLI: a statically linked CLI, or one that makes "
      "none of these calls through the C library, cannot be perturbed this way";
  const std::string no_claim =
      "the fs perturbation delayed no call that claims or removes a message (rename, renameat, "
      "unlink, unlinkat, open with O_CREAT or O_TRUNC) in the listener or the hook check: a CLI "
      "that claims through raw system calls cannot be perturbed this way";
  struct Case {
    const char* name;
    const char* cli;
    std::vector<std::string> args;
    const char* race_executable;
    std::optional<std::string> problem;
  };
  // A claim counts only in the listener or the hook check, so the same calls made by a send still
  // give no_claim. "pace" makes just writes and a plain open, neither of which is a claim. The
  // last two cases count nothing at all: a static program loads no preloaded library, and the
  // library idles in the race executable.
  const Case cases[] = {
      {"a hook check that claims",
       FS_PROBE_PATH,
       {"hook-check", "calls", (dir.path() / "hook").string()},
       FS_PROBE_STATIC_PATH,
       std::nullopt},
      {"a listener that claims",
       FS_PROBE_PATH,
       {"poll", "calls", (dir.path() / "listener").string()},
       FS_PROBE_STATIC_PATH,
       std::nullopt},
      {"only a send that claims",
       FS_PROBE_PATH,
       {"send", "calls", (dir.path() / "send").string()},
       FS_PROBE_STATIC_PATH,
       no_claim},
      {"a listener that only writes",
       FS_PROBE_PATH,
       {"poll", "pace", "2"},
       FS_PROBE_STATIC_PATH,
       no_claim},
      {"statically linked", FS_PROBE_STATIC_PATH, {"poll", "pace", "2"}, FS_PROBE_PATH, none},
      {"the race executable itself", FS_PROBE_PATH, {"poll", "pace", "2"}, FS_PROBE_PATH, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only "calls" works in a folder, which must exist before the probe starts. The second check
    // is needed because the "pace" cases have three arguments too.
    if (c.args.size() == 3 && c.args[1] == "calls") {
      fs::create_directory(c.args[2]);
    }
    auto started =
        Perturbation::start(fs_settings(c.race_executable), harness::fixture::env_of({}));
    ASSERT_TRUE(started.has_value());
    const Perturbation& perturbation = *started;
    // Before the run nothing is counted, so the problem is `none` in every case; this also shows
    // that each new Perturbation starts from zero.
    EXPECT_EQ(reach_problem(*perturbation.delayed_calls()), none);
    const auto run = run_probe(c.cli, c.args, as_env(perturbation.run_environment(1)));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // delayed_calls is asked again after the probe has ended and now includes what that process
    // counted.
    EXPECT_EQ(reach_problem(*perturbation.delayed_calls()), c.problem);
  }
}

TEST(DelayedCallsText, NamesEachCommandAndTheKindsItsCallsWere) {
  DelayedCalls counts;
  counts.at(CliCommand::Listener, CallKind::Rename) = 3;
  counts.at(CliCommand::Listener, CallKind::Write) = 40;
  counts.at(CliCommand::HookCheck, CallKind::OpenCreate) = 1;
  // The four named commands are listed even without calls, as "none", while kinds with a count of
  // 0 are left out. Other is missing here and appears below only once it has a call.
  EXPECT_EQ(delayed_calls_text(counts),
            "listener rename 3, write 40; send none; hook-check open_create 1; stop none");
  counts.at(CliCommand::Other, CallKind::Open) = 2;
  EXPECT_EQ(delayed_calls_text(counts),
            "listener rename 3, write 40; send none; hook-check open_create 1; stop none; "
            "other open 2");
}

TEST(Perturbation, FsRefusesWhatItCannotPreload) {
  const harness::fixture::TempDir dir;
  // A real copy of the library, so that the colon in its path is the only thing to refuse; a path
  // without a file would be reported as missing instead.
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
  // The path exists but is a folder, and it gets the same message as a missing file.
  folder_library.fs_library = dir.path();
  PerturbSettings colon = fs_settings(FS_PROBE_PATH);
  colon.fs_library = colon_library;
  PerturbSettings missing_race = fs_settings(dir.path() / "no_race");
  // A missing library is named as it was given, whereas the colon case expects the canonical path,
  // the form that would go into LD_PRELOAD.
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
    ASSERT_TRUE(!started.has_value());
    EXPECT_EQ(started.message(), c.message);
  }
}

}  // namespace
}  // namespace perturb
