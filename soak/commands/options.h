#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "perturb/perturbation.h"
#include "soak/settings/hook_timing.h"

namespace soak {

// How long a run watches for a late second delivery unless --settle says otherwise.
inline constexpr std::chrono::milliseconds kDefaultSettle{300};
// The longest settle window the race accepts.
inline constexpr std::chrono::milliseconds kMaxSettle{60000};

// What race_soak was asked to do, from its command line.
struct SoakOptions {
  // At most this many runs; nullopt for no count limit (--until-fail or --duration alone).
  std::optional<std::size_t> runs;
  bool until_fail = false;
  // Start no run once this much time has passed.
  std::optional<std::chrono::seconds> duration;
  // Runs at once: as --jobs pins it, or where the soak starts without it.
  std::size_t jobs = 1;
  // Without --jobs, the most runs at once the soak may raise to while its throughput rises.
  std::optional<std::size_t> most_jobs;
  // The race executable; nullopt for the stream_hook_race beside race_soak.
  std::optional<std::filesystem::path> exe;
  // The CLI every run drives (RACE_VESK_CLI); nullopt for the default (see chosen_cli_path).
  std::optional<std::filesystem::path> cli;
  std::optional<std::filesystem::path> json_file;
  std::optional<std::filesystem::path> svg_file;
  std::optional<std::filesystem::path> junit_file;
  std::optional<std::filesystem::path> markdown_file;
  // Pass when the failure rate's upper bound is at most this (0 to 1), instead of only when no
  // run failed.
  std::optional<double> max_failure_rate;
  // --hook-delay or --hook-offset, which exclude each other.
  std::optional<HookTimingRange> hook_range;
  // What widens the CLI's windows; nullopt for nothing.
  std::optional<perturb::PerturbKind> perturb;
  // fs: the bound of each delay; nullopt for the default (only with --perturb fs).
  std::optional<std::chrono::microseconds> fs_delay;
  // sched: change points per run; nullopt for the default (only with --perturb sched).
  std::optional<std::size_t> sched_depth;
  // sched: the points bound K of every run; nullopt to learn it from the first runs.
  std::optional<std::size_t> sched_points;
  std::optional<std::uint64_t> seed;
  // Where failing runs' outputs go; nullopt for a fresh directory under the temporary directory.
  std::optional<std::filesystem::path> output_dir;
  // A run still going after this long is stopped and counted as broken; nullopt for the longest
  // a correct run may take (default_timeout).
  std::optional<std::chrono::milliseconds> timeout;
  // How long each run watches both outputs after the token is first seen (RACE_SETTLE_MS).
  std::chrono::milliseconds settle = kDefaultSettle;
  // Every run as CI runs it, rather than drawn from the portfolio of strategies.
  bool plain = false;
  // Rerun the run whose saved output this is, `runs` times, instead of a soak.
  std::optional<std::filesystem::path> replay;
};

// How often --replay reruns a saved run unless --runs says otherwise.
inline constexpr std::size_t kDefaultReplays = 20;

// Whether the soak draws each run's strategy from the portfolio: no option chose the timing or
// perturbation of every run.
bool uses_portfolio(const SoakOptions& options);

// The number of runs when neither --runs, --until-fail nor --duration is given.
inline constexpr std::size_t kDefaultRuns = 100;
// A run mostly waits: this many at once per processor is where a soak starts, and the least it
// goes down to; it raises the number while its throughput rises.
inline constexpr std::size_t kJobsPerProcessor = 16;

struct HelpRequested {};

// A command-line problem; the caller prints "error: <message>" and ends with status 2.
struct UsageError {
  std::string message;
};

// Reads the arguments after the program name. `processors` is how many processors the soak may
// use, 0 when unknown; `most_jobs` how many runs at once the machine can hold (most_runs_at_once).
std::variant<SoakOptions, HelpRequested, UsageError> parse_options(
    const std::vector<std::string>& args, std::size_t processors, std::size_t most_jobs);

// What `race_soak merge` was asked to do.
struct MergeOptions {
  std::vector<std::filesystem::path> files;  // the soaks' JSON documents, in order
  std::optional<std::filesystem::path> json_file;
  std::optional<std::filesystem::path> svg_file;
  std::optional<std::filesystem::path> junit_file;
  std::optional<std::filesystem::path> markdown_file;
};

// Reads the arguments after "merge": at least one file, and --json, --svg, --junit or
// --markdown once each.
std::variant<MergeOptions, HelpRequested, UsageError> parse_merge_options(
    const std::vector<std::string>& args);

// The text --help prints.
std::string help_text();

}  // namespace soak
