#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "sched/soak_figures.h"
#include "soak/judging/outcome.h"
#include "soak/settings/hook_timing.h"
#include "soak/settings/strategy.h"

namespace soak {

// One run of the race executable, as it ended.
struct FinishedRun {
  std::size_t number = 0;
  // The run's hook timing (pause or offset), nullopt for the race's default pause.
  std::optional<int> hook_timing_ms;
  HookTiming hook_timing = HookTiming::Pause;
  // Drawn from the soak's portfolio; nullopt when every run went one way.
  std::optional<Strategy> strategy = std::nullopt;
  Outcome outcome = Outcome::Broke;
  std::string detail;
  double seconds = 0;  // wall time from start to reaping
  std::optional<int> exit_code;
  // Stopped because the soak was interrupted: neither a pass nor a failure.
  bool cancelled = false;
  // The race test's captured output and the process's own outputs.
  std::string captured;
  std::string out;
  std::string err;
  // What the schedule did in this run (--perturb sched).
  std::optional<sched::RunSchedule> schedule;
  // Where the whole standard output (error) went once it outgrew memory, `out` (`err`) then
  // empty; empty when it did not. The files are the run's to remove.
  std::filesystem::path out_file;
  std::filesystem::path err_file;
  // Its output could not be kept (a spill file failed): the machine's fault, which gives the run
  // no verdict.
  bool output_lost = false;
};

}  // namespace soak
