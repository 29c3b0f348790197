#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/base/expected.h"
#include "harness/platform/environment.h"
#include "perturb/preload/delayed_calls.h"

namespace perturb {

// What widens the CLI's windows during a soak, without knowing its code.
enum class PerturbKind {
  // Busy threads beside the runs, each at a random niceness: the CLI's processes lose their
  // processor at random points.
  Cpu,
  // A preloaded library (Linux only) that sleeps a random while before the CLI's file calls.
  Fs,
  // A seccomp filter (Linux only) that holds the CLI's file calls in a random order; race_soak's
  // launcher starts it for each run (see sched/README.md), so a Perturbation of this kind holds
  // nothing of its own.
  Sched,
};

// The variables of the fs kind's run budget (see perturb/preload/perturb_fs.cpp).
inline constexpr std::string_view kFsBudgetVariable = "PERTURB_FS_BUDGET_US";
inline constexpr std::string_view kFsBudgetFileVariable = "PERTURB_FS_BUDGET_FILE";
inline constexpr std::string_view kFsCountsVariable = "PERTURB_FS_COUNTS";

// The file name of the preload library that the build puts beside race_soak.
inline constexpr std::string_view kFsLibraryFileName = "libperturb_fs.so";
// The longest delay the fs kind takes before one call, and its default.
inline constexpr std::chrono::microseconds kMaxFsDelayLimit{1000000};
inline constexpr std::chrono::microseconds kDefaultFsDelay{2000};
// The niceness range of the cpu kind's threads (see busy_threads.h).
inline constexpr int kBusyNicenessMin = 0;
inline constexpr int kBusyNicenessMax = 10;

struct PerturbSettings {
  PerturbKind kind = PerturbKind::Cpu;
  // fs: each call waits a random 0 to this long.
  std::chrono::microseconds fs_max_delay = kDefaultFsDelay;
  // fs: the most the delays of one run may add up to, over all its processes; nullopt for no
  // bound. A bound keeps a correct CLI that makes many file calls within the race's own waits.
  std::optional<std::chrono::microseconds> fs_run_budget;
  // Makes the random draws of a soak repeatable in kind (threads' niceness, per-run seeds).
  std::uint64_t seed = 0;
  // cpu: how many busy threads; 0 for one per processor this process may use.
  std::size_t cpu_threads = 0;
  // fs: the preload library, and the race executable, in whose process it stays idle (its own
  // writes would change the race's timing, not the CLI's).
  std::filesystem::path fs_library;
  std::filesystem::path race_executable;
  // fs: the folder in which it makes its own for the library's counters; the temporary
  // directory when empty.
  std::filesystem::path fs_counts_parent;
};

// The file, in the perturbation's own folder, that holds the library's DelayedCalls.
inline constexpr std::string_view kCountsFileName = "delayed_calls";

// Why the delayed calls `counts` do not show the fs perturbation reaching the race: no call of the
// CLI delayed at all, or none that claims or removes a message in the listener or the hook check.
std::optional<std::string> reach_problem(const DelayedCalls& counts);

// "listener rename 3, write 40; send write 2; hook-check none; stop none": the calls delayed, by
// command and kind, leaving out kinds never delayed (and other processes, when none).
std::string delayed_calls_text(const DelayedCalls& counts);

// "cpu", "fs" or "sched"; nullopt for anything else.
std::optional<PerturbKind> parse_perturb_kind(std::string_view text);

// The fs delay bound from milliseconds written as digits with at most three decimals ("2",
// "0.5"), more than 0 and at most 1000; or the message that says what is wrong.
harness::Expected<std::chrono::microseconds> parse_fs_max_delay(std::string_view text);

// The text a summary and a JSON report show for `settings`, such as "fs: up to 2 ms before
// rename, renameat, open, openat, unlink, write" (with a run budget: ", at most 500 ms a run").
std::string describe(const PerturbSettings& settings);

// One variable a run's race executable gets on top of the inherited environment.
using EnvironmentEntry = std::pair<std::string, std::string>;

// The perturbation in force during a soak: owns the busy threads (cpu) or the folder where the
// preloaded library counts the calls it delayed (fs), and releases them when dropped. Any
// thread may call the const members.
class Perturbation {
 public:
  // Starts `settings`. `environment` is the soak's own, of which LD_PRELOAD is kept. The message
  // (for "error: <message>") names why not: fs on a platform without preloading, a missing library,
  // or a thread that cannot start.
  static harness::Expected<Perturbation> start(const PerturbSettings& settings,
                                               const harness::Environment& environment);

  Perturbation(Perturbation&&) noexcept;
  Perturbation& operator=(Perturbation&&) noexcept;
  ~Perturbation();

  // The variables run number `run` gets (fs: the preload and its settings, with a seed of its
  // own, and with a run budget the file its processes count it in); none for cpu.
  std::vector<EnvironmentEntry> run_environment(std::size_t run) const;

  const std::string& description() const;

  // The calls the preloaded library delayed so far, in every run (fs only; nullopt for cpu).
  std::optional<DelayedCalls> delayed_calls() const;

 private:
  struct State;
  explicit Perturbation(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace perturb
