/*
 * Pins down the environment and command that a run receives, comparing whole lists so that order
 * and unexpected extras count as well as values. The cases feed small hand-written environments to
 * run_environment, allowing_preload and race_command, and start no process.
 */
#include "soak/running/run_environment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "soak/running/race_command.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

// The inherited values for the gate and the race's settings are deliberately different from the
// expected ones: a gate of "0" must come out as "1", and a settle window of "x" as "250".
TEST(RunEnvironment, KeepsWhatTheCliNeedsAndDecidesWhatChangesARun) {
  // TEST_NOCAPTURE_NOT begins with a harness name but must survive, which shows that whole names
  // are compared and not prefixes.
  EnvironmentList inherited = {{"PATH", "/usr/bin"},          {"HOME", "/home/ci"},
                               {"FAKE_VESK_FAULT", "twice"},  {"RACE_HOOK_DELAY_MS", "59000"},
                               {"RACE_HOOK_OFFSET_MS", "-5"}, {"RACE_SETTLE_MS", "x"},
                               {"TOOLCHAIN_BOOTSTRAP", "0"},  {"TEST_NOCAPTURE_NOT", "1"}};
  // Named here rather than taken from kHarnessVariables, so that a name dropped from that list
  // shows up as a variable that reaches the runs.
  for (const char* name :
       {"TEST_NOCAPTURE", "TEST_THREADS", "TEST_SHUFFLE", "TEST_SHUFFLE_SEED", "TEST_TIME_UNIT",
        "TEST_TIME_INTEGRATION", "TEST_TIME_DOCTEST", "MIN_STACK", "BACKTRACE", "TERM", "TERMINFO",
        "TERMINFO_DIRS", "MSYSCON"}) {
    inherited.emplace_back(name, "1");
  }
  // The kept variables stand in their inherited order, followed by the gate and then the settle
  // window. The two hook variables are absent because run_environment never sets them.
  const EnvironmentList expected = {{"PATH", "/usr/bin"},         {"HOME", "/home/ci"},
                                    {"FAKE_VESK_FAULT", "twice"}, {"TEST_NOCAPTURE_NOT", "1"},
                                    {"TOOLCHAIN_BOOTSTRAP", "1"}, {"RACE_SETTLE_MS", "250"}};
  EXPECT_EQ(run_environment(inherited, 250ms), expected);
}

TEST(RunEnvironment, ComparesNamesAsThePlatformDoes) {
  const EnvironmentList environment =
      run_environment({{"test_nocapture", "1"}, {"Race_Hook_Delay_Ms", "5"}}, 0ms);
  // Looks for the exact lower and mixed case spellings, so the gate and settle entries that
  // run_environment adds can't satisfy it.
  const bool kept = std::any_of(environment.begin(), environment.end(), [](const auto& entry) {
    return entry.first == "test_nocapture" || entry.first == "Race_Hook_Delay_Ms";
  });
#ifdef _WIN32
  EXPECT_FALSE(kept);
#else
  EXPECT_TRUE(kept);
#endif
}

TEST(RaceCommand, GivesEachRunTheSetupAndItsOwnPauseOnly) {
  // The empty third member means no run_entries function, so race_command must hand the
  // environment over unchanged.
  const RaceSetup setup{"/build/tests/stream_hook_race", {{"PATH", "/usr/bin"}}, {}};
  const process::ChildCommand plain = race_command(setup, {1, std::nullopt});
  EXPECT_EQ(plain.program, setup.exe);
  EXPECT_EQ(plain.args, (std::vector<std::string>{"-Z", "unstable-options", "--format", "json"}));
  EXPECT_EQ(plain.env, setup.environment);
  EXPECT_FALSE(plain.inherit_env);
  EXPECT_TRUE(plain.own_group);
  EXPECT_EQ(plain.stdin_mode, process::StdinMode::Empty);
  // The request leaves hook_timing at its default, Pause, so 37 goes into the delay variable; the
  // next one asks for Offset, and its negative number must keep its sign.
  const process::ChildCommand paused = race_command(setup, {2, 37});
  EXPECT_EQ(paused.env, (EnvironmentList{{"PATH", "/usr/bin"}, {"RACE_HOOK_DELAY_MS", "37"}}));
  const process::ChildCommand early = race_command(setup, {3, -12, HookTiming::Offset});
  EXPECT_EQ(early.env, (EnvironmentList{{"PATH", "/usr/bin"}, {"RACE_HOOK_OFFSET_MS", "-12"}}));
}

TEST(RaceCommand, GivesEachRunItsOwnEntriesInPlaceOfTheSetupsOnes) {
  RaceSetup setup{
      "/build/tests/stream_hook_race", {{"LD_PRELOAD", "/opt/mine.so"}, {"PATH", "/usr/bin"}}, {}};
  // The seed depends on the run's number, so the expected 44 (run 4 times 11) proves that the
  // request itself reaches the function.
  setup.run_entries = [](const RunRequest& run) {
    return EnvironmentList{{"LD_PRELOAD", "/build/tests/libperturb_fs.so:/opt/mine.so"},
                           {"PERTURB_FS_SEED", std::to_string(run.number * 11)}};
  };
  // LD_PRELOAD is replaced where it stood, ahead of PATH, while the new seed goes to the end and
  // the pause comes after it.
  EXPECT_EQ(race_command(setup, {4, 5}).env,
            (EnvironmentList{{"LD_PRELOAD", "/build/tests/libperturb_fs.so:/opt/mine.so"},
                             {"PATH", "/usr/bin"},
                             {"PERTURB_FS_SEED", "44"},
                             {"RACE_HOOK_DELAY_MS", "5"}}));
}

// Covers the three states the variable can be in: absent, present but empty, and already holding
// settings.
TEST(RunEnvironment, LetsASanitizedRaceStartWithALibraryPreloaded) {
  const struct {
    EnvironmentList before;
    EnvironmentList after;
  } cases[] = {
      {{{"PATH", "/usr/bin"}},
       {{"PATH", "/usr/bin"}, {"ASAN_OPTIONS", "verify_asan_link_order=0"}}},
      {{{"ASAN_OPTIONS", ""}}, {{"ASAN_OPTIONS", "verify_asan_link_order=0"}}},
      // The user's own settings stay; a later setting of the same name wins.
      {{{"ASAN_OPTIONS", "detect_leaks=1:verify_asan_link_order=1"}},
       {{"ASAN_OPTIONS", "detect_leaks=1:verify_asan_link_order=1:verify_asan_link_order=0"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowing_preload(c.before), c.after);
  }
}

}  // namespace
}  // namespace soak
