#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>

#include "soak/judging/finished_run.h"
#include "soak/running/race_command.h"
#include "soak/running/run_request.h"
#include "soak/running/sched_perturbation.h"

namespace soak {

// How long a run asked to stop (SIGTERM) may take to clean up before it is killed.
inline constexpr std::chrono::milliseconds kTerminationGrace{3000};

// A run's output beyond this much goes to a file, so that the soak's memory stays bounded
// however much a CLI prints.
inline constexpr std::size_t kSpillBytes = std::size_t{1} << 20;

struct LaunchSettings {
  RaceSetup race;
  std::chrono::milliseconds timeout{60000};
  std::chrono::milliseconds grace = kTerminationGrace;
  // --perturb sched: each run starts under its helper and its CLI file calls are scheduled; in a
  // portfolio, only the runs that drew the scheduler.
  const SchedPerturbation* sched = nullptr;
  // Where a run's output beyond kSpillBytes goes ("run<N>.stdout.spill", made when needed);
  // empty to keep it all in memory.
  std::filesystem::path spill_dir;
};

// Removes the files `record`'s output was spilled to, if any.
void remove_spilled_output(const FinishedRun& record);

// Runs the race executable once (see race_command) and judges its event stream.
// The child is always reaped before this returns: past the timeout, or once `cancel` is set, it is
// asked to stop and killed after the grace period. A run stopped by `cancel` is judged by what it
// printed like any other. A portfolio's run that drew the scheduler and met a problem with it
// (see SchedPerturbation::refuse) is made again as an overlap run. Blocks; call from a worker
// thread.
FinishedRun run_once(const LaunchSettings& settings, const RunRequest& request,
                     const std::atomic<bool>& cancel);

}  // namespace soak
