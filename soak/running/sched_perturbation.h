#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/base/expected.h"
#include "process/child_process.h"
#include "sched/soak_figures.h"
#include "soak/running/run_environment.h"

namespace soak {

// The file name of the helper that the build puts beside race_soak.
#ifdef _WIN32
inline constexpr const char* kSchedHelperFileName = "sched_exec.exe";
#else
inline constexpr const char* kSchedHelperFileName = "sched_exec";
#endif

// How a saved run's schedule was drawn, carried by its rerun line so that --replay draws it
// again: the soak's seed, the run's number, K and the depth. Only race_soak reads them.
inline constexpr std::string_view kSchedSeedVariable = "RACE_SCHED_SEED";
inline constexpr std::string_view kSchedRunVariable = "RACE_SCHED_RUN";
inline constexpr std::string_view kSchedPointsVariable = "RACE_SCHED_POINTS";
inline constexpr std::string_view kSchedDepthVariable = "RACE_SCHED_DEPTH";

// A saved run's schedule, as its rerun line gives it.
struct ReplayedSchedule {
  std::uint64_t seed = 0;
  std::size_t run = 0;
  std::size_t points_bound = 0;
  std::size_t depth = 0;
};

// The schedule that `variables` (a rerun line's) carry; nullopt when they carry none or a
// malformed one.
std::optional<ReplayedSchedule> replayed_schedule(const EnvironmentList& variables);

// --perturb sched in force during a soak: each run's race executable starts under the helper,
// which installs the file-call filter and hands its listener to the run's scheduling thread (see
// sched/README.md). Owns the folder of the runs' sockets. Any thread may call the const members.
class SchedPerturbation {
 public:
  // Checks that the kernel offers user notification and that the helper installs its filter
  // here; the error names why not.
  // `points_bound` fixes K for every run (nullopt: learnt from the first runs).
  // `replayed_run` gives every run the plan of that run of the soak, for a replay.
  static harness::Expected<SchedPerturbation> start(
      const std::filesystem::path& helper, std::uint64_t seed, std::size_t depth,
      std::optional<std::size_t> points_bound,
      std::optional<std::size_t> replayed_run = std::nullopt);

  SchedPerturbation(SchedPerturbation&&) noexcept;
  SchedPerturbation& operator=(SchedPerturbation&&) noexcept;
  ~SchedPerturbation();

  // "sched: 1 change point per run among the CLI's file calls in the sandbox home, each held at
  // most 250 ms (seccomp user notification)"; the same for every seed, so that soaks of one
  // setting merge.
  std::string description() const;

  // The variables that tell --replay how run `run`, with `plan`, was scheduled.
  EnvironmentList replay_entries(std::size_t run, const sched::RunPlan& plan) const;

  // In a portfolio, a run's schedule met a problem that every run would meet (a set-user-ID CLI):
  // the runs from then on go unscheduled. The first reason given is kept; empty while none was.
  void refuse(const std::string& why) const;
  std::string refusal() const;

  struct State;
  const State& state() const { return *state_; }

 private:
  explicit SchedPerturbation(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One run under the schedule: its command wrapped in the helper before it starts, its calls
// served while it runs. Dropping it stops serving (releasing whatever is held) and joins.
class ScheduledRun {
 public:
  // Wraps `command` (the run's race) in the helper and opens the run's socket.
  static harness::Expected<ScheduledRun> prepare(const SchedPerturbation& perturbation,
                                                 std::size_t run, process::ChildCommand& command);

  ScheduledRun(ScheduledRun&&) noexcept;
  ScheduledRun& operator=(ScheduledRun&&) noexcept;
  ~ScheduledRun();

  // Starts serving the run whose helper (and then race executable) is process `helper`.
  void serve(std::int64_t helper);

  // Stops serving, once the run has ended, and says what the schedule did.
  sched::RunSchedule finish();

 private:
  struct State;
  explicit ScheduledRun(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What a soak's schedules sum up to, and the hold bound they used: the summary's statement.
std::vector<std::string> sched_statement(const std::vector<sched::RunSchedule>& runs);

}  // namespace soak
