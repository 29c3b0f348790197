#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "perturb/preload/delayed_calls.h"
#include "sched/soak_figures.h"
#include "soak/judging/finished_run.h"
#include "soak/running/saved_output.h"
#include "soak/settings/hook_timing.h"
#include "soak/settings/soak_config.h"
#include "soak/settings/strategy.h"

namespace soak {

// One of the soaks a merged report combines.
struct SoakSource {
  std::string name;  // the file it came from
  std::size_t runs = 0;
  std::filesystem::path exe;
  std::optional<std::uint64_t> seed;  // with a range of pauses
};

// Everything a finished (or interrupted) soak reports, or several soaks merged into one.
struct SoakReport {
  // How the soak ran; a merged report keeps what its soaks share.
  SoakConfig config;
  // The ids of the soaks whose runs this report holds (see new_soak_id): one for a soak of its
  // own, every source's for a merged report. No two soaks share one, so no run counts twice.
  std::vector<std::string> soak_ids;
  // --perturb sched: what its schedules add up to, which the summary states.
  std::optional<sched::SoakFigures> sched;
  // What the fs perturbation delayed, by command and kind; nullopt for any other.
  std::optional<perturb::DelayedCalls> delayed_calls;
  // Why the perturbation did not reach the race as it claims (perturb::reach_problem); empty when
  // it did. Such a soak gives no verdict.
  std::string reach_problem;
  // The runs 1..N in start order that settled the rate against the maximum; no run started after
  // that, and the runs already under way count in the figures.
  std::optional<std::size_t> early_verdict_after;
  // Where the soak set the runs at once itself (no --jobs): the number it ended on, and the most
  // it tried; nullopt when --jobs pinned them, and for a merged report.
  std::optional<std::size_t> settled_jobs;
  std::optional<std::size_t> highest_jobs;
  std::vector<FinishedRun> records;  // counted runs
  std::size_t cancelled = 0;
  std::optional<int> stop_signal;
  double elapsed_seconds = 0;
  std::vector<SavedOutput> saved;
  // What went wrong saving outputs, which ended the soak without a verdict.
  std::vector<std::string> problems;
  // The soaks merged into this report, in order; empty for a soak of its own. A merged report
  // has no executable, jobs, timeout, seed, elapsed time or stop of its own.
  std::vector<SoakSource> sources;
};

}  // namespace soak
