#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "soak/settings/hook_timing.h"
#include "soak/settings/strategy.h"

namespace soak {

// The CLI a soak drove: its absolute path and the SHA-256 of its file, which tells two CLIs
// apart whatever their paths.
struct CliIdentity {
  std::filesystem::path path;
  std::string sha256;
};

// How a soak runs, settled once before its first run: the options as given, the defaults they
// left open (some computed from the machine) and what follows from them. The soak command builds
// it (settle_config); the scheduler, the launcher's settings and every report only read it.
struct SoakConfig {
  // The race executable, as an absolute path, and the SHA-256 of its file (empty when not known:
  // a document written before it was).
  std::filesystem::path exe;
  std::string exe_sha256;
  // The CLI every run drives; nullopt for the one built into the race executable, not named.
  std::optional<CliIdentity> cli;
  // At most this many runs; nullopt for no count limit (--until-fail or --duration alone).
  std::optional<std::size_t> runs;
  bool until_fail = false;
  // Start no run once this much time has passed.
  std::optional<std::chrono::steady_clock::duration> duration;
  // How many runs go at once: the jobs asked for, or where the soak starts by default (from the
  // machine's processors).
  std::size_t jobs = 1;
  // Without --jobs, the most runs at once the soak may raise `jobs` to while its throughput
  // rises; nullopt when --jobs pinned it.
  std::optional<std::size_t> most_jobs;
  // A run still going after this long is stopped and counted as broken.
  std::chrono::milliseconds timeout{0};
  // The pauses or offsets the runs draw from; nullopt for the race's own default pause.
  std::optional<HookTimingRange> hook_range;
  // How long each run watches both outputs after the token is first seen (RACE_SETTLE_MS).
  std::chrono::milliseconds settle{0};
  // The perturbation in force, as perturb::describe tells it; empty for none (and in a portfolio,
  // which names its own).
  std::string perturbation;
  // Each run draws its strategy from this; nullopt when every run goes one way.
  std::optional<Portfolio> portfolio;
  // Every run goes as CI runs it because --plain asked for that.
  bool plain = false;
  // Draws the runs' timings and strategies, and seeds the perturbation.
  std::uint64_t seed = 0;
  // Pass when the failure rate is shown to be at most this (0 to 1), instead of only when no run
  // failed; start no run once the runs settle the rate against it either way.
  std::optional<double> max_failure_rate;
};

}  // namespace soak
