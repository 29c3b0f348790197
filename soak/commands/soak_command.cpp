#include "soak/commands/soak_command.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <variant>

#include "harness/base/utf8_path.h"
#include "harness/platform/console.h"
#include "harness/platform/environment.h"
#include "harness/platform/usable_processors.h"
#include "process/text.h"
#include "race/cli_variable.h"
#include "race/hook_delay.h"
#include "soak/commands/cli_choice.h"
#include "soak/commands/command_output.h"
#include "soak/commands/executable_path.h"
#include "soak/commands/file_digest.h"
#include "soak/commands/options.h"
#include "soak/commands/preflight.h"
#include "soak/commands/progress_line.h"
#include "soak/commands/replay_command.h"
#include "soak/commands/run_capacity.h"
#include "soak/commands/stop_signal.h"
#include "soak/reporting/summary_text.h"
#include "soak/running/failure_files.h"
#include "soak/running/launcher.h"
#include "soak/running/race_command.h"
#include "soak/running/run_environment.h"
#include "soak/running/run_time_limit.h"
#include "soak/running/sched_perturbation.h"
#include "soak/running/scheduler.h"
#include "soak/settings/soak_id.h"

namespace soak {
namespace {

#ifdef _WIN32
constexpr const char* kRaceExecutable = "stream_hook_race.exe";
#else
constexpr const char* kRaceExecutable = "stream_hook_race";
#endif

// After this many counted runs the fs perturbation must have shown its reach, or the soak ends:
// a CLI it cannot reach is as unreachable in the first runs as in the last.
constexpr std::size_t kReachProbeRuns = 4;

// The folder a soak made for its outputs, removed when it ends if nothing was saved in it.
class MadeFolder {
 public:
  MadeFolder(std::filesystem::path dir, bool made) : dir_(std::move(dir)), made_(made) {}
  MadeFolder(const MadeFolder&) = delete;
  MadeFolder& operator=(const MadeFolder&) = delete;
  ~MadeFolder() {
    std::error_code ignored;
    if (made_ && std::filesystem::is_empty(dir_, ignored)) {
      std::filesystem::remove(dir_, ignored);
    }
  }

 private:
  std::filesystem::path dir_;
  bool made_;
};
// The folder below lib/ where an install puts the fs perturbation's library.
constexpr const char* kInstalledLibraryFolder = "stream_hook_race";

// On a terminal the progress line is rewritten in place; elsewhere a plain line now and then.
constexpr auto kTerminalTick = std::chrono::milliseconds(500);
constexpr auto kPlainTick = std::chrono::seconds(10);

std::uint64_t random_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The race executable to run: --exe, else the one beside race_soak. A message when there is none.
harness::Expected<std::filesystem::path> race_executable(const SoakOptions& options,
                                                         std::string_view argv0) {
  std::filesystem::path exe;
  if (options.exe) {
    exe = std::filesystem::absolute(*options.exe);
  } else if (const auto self = own_executable_path(argv0)) {
    exe = self->parent_path() / kRaceExecutable;
  } else {
    return harness::Unexpected{
        "cannot tell where race_soak is; name the race executable with --exe"};
  }
  if (auto checked = check_race_executable(exe); !checked) {
    return harness::Unexpected{checked.message()};
  }
  return exe;
}

// The paths the soak will write to can be written, or the first problem, before anything runs.
harness::Expected<void> check_outputs(const SoakOptions& options) {
  if (auto checked = check_documents(options.json_file, options.svg_file); !checked) {
    return checked;
  }
  if (auto checked = check_ci_documents(options.junit_file, options.markdown_file); !checked) {
    return checked;
  }
  return check_output_dir(options.output_dir);
}

// The CLI every run drives, named; nullopt for the race executable's own. A message when it
// cannot be named.
harness::Expected<std::optional<CliIdentity>> cli_under_test(const SoakOptions& options,
                                                             std::string_view argv0,
                                                             const BuildCli& build) {
  CliChoice choice;
  choice.option = options.cli;
  choice.variable = harness::process_environment()(race::kCliVariable);
  choice.default_exe = !options.exe;
  if (const auto self = own_executable_path(argv0)) {
    choice.self_dir = self->parent_path();
  }
  choice.build = build;
  auto path = chosen_cli_path(choice);
  if (auto* message = std::get_if<std::string>(&path)) {
    return harness::Unexpected{std::move(*message)};
  }
  const auto& chosen = std::get<std::optional<std::filesystem::path>>(path);
  if (!chosen) {
    return std::optional<CliIdentity>();
  }
  auto identity = identify_cli(*chosen);
  if (!identity) {
    return harness::Unexpected{identity.message()};
  }
  return std::optional(std::move(*identity));
}

// The longest a run's hook check waits, before or after the send starts; in a portfolio, with
// the most the fs delays may add to a run.
std::chrono::milliseconds longest_hook_wait(const std::optional<HookTimingRange>& range,
                                            bool portfolio) {
  if (portfolio) {
    return std::max(race::kDefaultHookDelay,
                    std::chrono::milliseconds(std::max(std::abs(kOverlapOffsets.min_ms),
                                                       std::abs(kOverlapOffsets.max_ms)))) +
           std::chrono::duration_cast<std::chrono::milliseconds>(kPortfolioFsBudget);
  }
  if (!range) {
    return race::kDefaultHookDelay;
  }
  return std::chrono::milliseconds(std::max(std::abs(range->min_ms), std::abs(range->max_ms)));
}

// The fs perturbation's library: beside race_soak in a build, in the lib folder of an install.
std::filesystem::path fs_library_beside(const std::filesystem::path& self_dir) {
  const std::filesystem::path beside = self_dir / perturb::kFsLibraryFileName;
  const std::filesystem::path installed =
      self_dir.parent_path() / "lib" / kInstalledLibraryFolder / perturb::kFsLibraryFileName;
  std::error_code error;
  return std::filesystem::exists(beside, error) || !std::filesystem::exists(installed, error)
             ? beside
             : installed;
}

// The perturbation --perturb asks for, started; nullopt for none, a message when it cannot start.
harness::Expected<std::optional<perturb::Perturbation>> start_perturbation(
    const SoakOptions& options, std::uint64_t seed, const std::filesystem::path& exe,
    const std::filesystem::path& output_dir, std::string_view argv0) {
  if (!options.perturb && !uses_portfolio(options)) {
    return std::optional<perturb::Perturbation>();
  }
  perturb::PerturbSettings settings;
  settings.kind = options.perturb.value_or(perturb::PerturbKind::Fs);
  settings.fs_max_delay = options.fs_delay.value_or(perturb::kDefaultFsDelay);
  if (uses_portfolio(options)) {
    settings.fs_max_delay = kPortfolioFsDelay;
    settings.fs_run_budget = kPortfolioFsBudget;
  }
  settings.seed = seed;
  settings.race_executable = exe;
  if (settings.kind == perturb::PerturbKind::Fs) {
    const auto self = own_executable_path(argv0);
    if (!self) {
      return harness::Unexpected{
          "cannot tell where race_soak is, so neither where the fs perturbation's library is"};
    }
    settings.fs_library = fs_library_beside(self->parent_path());
    settings.fs_counts_parent = output_dir;
  }
  auto started = perturb::Perturbation::start(settings, harness::process_environment());
  if (!started) {
    return harness::Unexpected{started.message()};
  }
  return std::optional(std::move(*started));
}

// The soak's configuration, settled in one place: the options, what they left to the machine
// (the race executable and its digest, the CLI, the seed, the portfolio that can run here and
// the perturbations started for it: the fs delays' and the scheduler's) and what follows from them
// (the runs at once and the default time limit).
SoakConfig settle_config(const SoakOptions& options, std::filesystem::path exe,
                         std::optional<CliIdentity> cli, std::uint64_t seed,
                         std::optional<Portfolio> portfolio, const std::string& perturbation,
                         const std::string& schedule) {
  SoakConfig config;
  config.exe = std::move(exe);
  if (harness::Result<std::string> digest = file_sha256(config.exe)) {
    config.exe_sha256 = std::move(*digest);
  }
  config.cli = std::move(cli);
  config.runs = options.runs;
  config.until_fail = options.until_fail;
  config.duration = options.duration;
  config.jobs = options.runs ? std::min(options.jobs, *options.runs) : options.jobs;
  if (options.most_jobs) {
    config.most_jobs =
        options.runs ? std::min(*options.most_jobs, *options.runs) : *options.most_jobs;
  }
  config.hook_range = options.hook_range;
  config.settle = options.settle;
  config.timeout = options.timeout.value_or(default_timeout(
      longest_hook_wait(options.hook_range, portfolio.has_value()), options.settle));
  config.portfolio = std::move(portfolio);
  config.plain = options.plain;
  config.seed = seed;
  config.max_failure_rate = options.max_failure_rate;
  if (config.portfolio) {
    config.portfolio->perturbation = perturbation;
    config.portfolio->schedule = schedule;
  } else {
    config.perturbation = schedule.empty() ? perturbation : schedule;
  }
  return config;
}

// The scheduler: --perturb sched's, or a portfolio's; nullopt for neither, the error when it
// cannot start (which a portfolio takes as the reason to leave it out).
harness::Expected<std::optional<SchedPerturbation>> start_sched(const SoakOptions& options,
                                                                std::uint64_t seed,
                                                                std::string_view argv0) {
  if (options.perturb != perturb::PerturbKind::Sched && !uses_portfolio(options)) {
    return std::optional<SchedPerturbation>();
  }
  const auto self = own_executable_path(argv0);
  if (!self) {
    return harness::Unexpected{"cannot tell where race_soak is, so neither where sched_exec is"};
  }
  auto started = SchedPerturbation::start(self->parent_path() / kSchedHelperFileName, seed,
                                          options.sched_depth.value_or(sched::kDefaultDepth),
                                          options.sched_points);
  if (!started) {
    return harness::Unexpected{started.message()};
  }
  return std::optional(std::move(*started));
}

// Whether every run was scheduled, or the first problem a run's schedule met (a filter the
// helper could not install, a CLI that no-new-privileges would change), naming the run.
harness::Expected<void> check_schedules(const std::vector<FinishedRun>& records) {
  for (const FinishedRun& record : records) {
    if (record.schedule && !record.schedule->problem.empty()) {
      return harness::Unexpected{"--perturb sched, run " + std::to_string(record.number) + ": " +
                                 record.schedule->problem};
    }
  }
  return {};
}

// What every run is given: the soak's environment with the CLI it names, and each run's
// perturbation variables (in a portfolio, only the fs strategy's runs get the preload).
RaceSetup race_setup(const SoakOptions& options, const SoakConfig& config,
                     const perturb::Perturbation* perturbation) {
  EnvironmentList environment = run_environment(inherited_environment(), config.settle);
  if (config.cli) {
    environment =
        with_entries(std::move(environment),
                     {{std::string(race::kCliVariable), harness::path_to_utf8(config.cli->path)}});
  }
  std::function<EnvironmentList(const RunRequest&)> run_entries;
  if (perturbation != nullptr && config.portfolio) {
    // Only the fs strategy's runs get the preload, and with it what a sanitized race needs.
    const EnvironmentList preloading = allowing_preload(environment);
    const auto asan = std::find_if(preloading.begin(), preloading.end(),
                                   [](const auto& entry) { return entry.first == "ASAN_OPTIONS"; });
    run_entries = [perturbation, asan = *asan](const RunRequest& request) {
      EnvironmentList entries;
      if (request.strategy == Strategy::OverlapFs) {
        entries = perturbation->run_environment(request.number);
        entries.push_back(asan);
      }
      return entries;
    };
  } else if (perturbation != nullptr && options.perturb == perturb::PerturbKind::Fs) {
    environment = allowing_preload(std::move(environment));
    run_entries = [perturbation](const RunRequest& request) {
      return perturbation->run_environment(request.number);
    };
  }
  return {config.exe, std::move(environment), std::move(run_entries)};
}

// Makes the runs, showing progress and saving the first failure of each kind as they come, and
// fills in `report`. False when no worker thread could start.
bool make_runs(const SoakOptions& options, const std::filesystem::path& output_dir,
               const perturb::Perturbation* perturbation, const SchedPerturbation* sched,
               SoakReport& report) {
  const SoakConfig& config = report.config;
  const bool terminal = harness::stdout_is_terminal();
  ProgressLine progress(terminal);
  LaunchSettings launch;
  launch.race = race_setup(options, config, perturbation);
  launch.timeout = config.timeout;
  launch.sched = sched;
  launch.spill_dir = output_dir;
  FailureFiles files(
      output_dir, config.exe,
      [&](const FinishedRun& record) {
        const EnvironmentList schedule =
            sched != nullptr && record.schedule
                ? sched->replay_entries(record.number, record.schedule->plan)
                : EnvironmentList();
        return rerun_line(
            launch.race,
            RunRequest{record.number, record.hook_timing_ms, record.hook_timing, record.strategy},
            schedule);
      },
      cli_text(config.cli));
  SoakCallbacks callbacks;
  callbacks.tick = terminal ? kTerminalTick : kPlainTick;
  callbacks.stop_requested = stop_signal;
  std::size_t counted = 0;
  callbacks.give_up = [&] { return !report.reach_problem.empty() || !report.problems.empty(); };
  callbacks.on_tick = [&](const Progress& now) { progress.show(progress_text(now, config.runs)); };
  callbacks.on_record = [&](FinishedRun& record) {
    if (record.output_lost) {
      report.problems.push_back("run " + std::to_string(record.number) + ": " + record.detail);
    }
    if (++counted == kReachProbeRuns && perturbation != nullptr && !config.portfolio) {
      if (const auto calls = perturbation->delayed_calls()) {
        report.reach_problem = perturb::reach_problem(*calls).value_or("");
      }
    }
    if (auto saved = files.save_if_first(record)) {
      progress.clear();
      if (*saved) {
        report.saved.push_back(**saved);
        print(failure_line(record, **saved));
      } else {
        // A failure whose output cannot be kept ends the soak: the next would be lost too.
        report.problems.push_back("cannot save the output of run " + std::to_string(record.number) +
                                  " in " + files.folder().string() + ": " +
                                  saved->error().message());
        print(failure_line(record, std::nullopt));
      }
    }
    // Only the first failure of each kind keeps its output; the rest would only fill memory.
    record.captured.clear();
    record.out.clear();
    record.err.clear();
    remove_spilled_output(record);
    record.out_file.clear();
    record.err_file.clear();
  };
  const RunFunction run_race = [&](const RunRequest& request, const std::atomic<bool>& cancel) {
    FinishedRun record = run_once(launch, request, cancel);
    // A run that ended with a verdict counts as it ended, whenever that was. One that broke once
    // the soak was asked to stop was stopped: the soak cancelled it, or (on Windows) Ctrl+C
    // reached it through the console before the soak could.
    record.cancelled = record.outcome == Outcome::Broke && (cancel || stop_signal());
    // Only a counted failure may be saved; no other run needs what it spilled.
    if (record.cancelled || record.outcome == Outcome::Passed) {
      remove_spilled_output(record);
    }
    return record;
  };

  SoakResult result = run_soak(config, run_race, callbacks);
  progress.clear();
  report.records = std::move(result.records);
  report.cancelled = result.cancelled;
  report.stop_signal = result.stop_signal;
  report.early_verdict_after = result.early_verdict_after;
  report.settled_jobs = result.settled_jobs;
  report.highest_jobs = result.highest_jobs;
  report.elapsed_seconds = std::chrono::duration<double>(result.elapsed).count();
  return result.workers > 0;
}

// Runs of the fs strategy that the library never reached were overlap runs, and count as such; the
// summary says why the fs delays were left out.
void leave_out_unreached(SoakReport& report) {
  const auto fs_runs = std::count_if(
      report.records.begin(), report.records.end(),
      [](const FinishedRun& record) { return record.strategy == Strategy::OverlapFs; });
  if (fs_runs == 0 || !report.delayed_calls || !perturb::reach_problem(*report.delayed_calls)) {
    return;
  }
  for (FinishedRun& record : report.records) {
    if (record.strategy == Strategy::OverlapFs) {
      record.strategy = Strategy::Overlap;
    }
  }
  std::uint64_t delayed = 0;
  for (const auto& command : report.delayed_calls->calls) {
    for (const std::uint64_t calls : command) {
      delayed += calls;
    }
  }
  const std::string why =
      delayed == 0 ? "the preloaded library reached no process of the CLI (statically linked, or "
                     "making its calls without the C library)"
                   : "the preloaded library delayed no call that claims or removes a message in "
                     "the listener or the hook check (the CLI claims through system calls of its "
                     "own)";
  leave_out(*report.config.portfolio, Strategy::OverlapFs,
            why + ", so its " + std::to_string(fs_runs) + " runs count as overlap");
}

// The soak's output folder: it takes the failing runs' outputs, what a run prints beyond memory,
// and the fs perturbation's counters (made now for them); `made` when this soak makes it, so that
// it is removed at the end if nothing was saved in it.
struct OutputFolder {
  std::filesystem::path path;
  bool made = false;
};

harness::Expected<OutputFolder> output_folder(const SoakOptions& options) {
  std::error_code error;
  OutputFolder folder;
  folder.path = options.output_dir ? *options.output_dir
                                   : std::filesystem::temp_directory_path(error) /
                                         process::unique_name("race_soak");
  folder.made = !error && !std::filesystem::exists(folder.path, error);
  if ((options.perturb == perturb::PerturbKind::Fs || uses_portfolio(options)) && !error) {
    std::filesystem::create_directories(folder.path, error);
  }
  if (error) {
    return harness::Unexpected{"cannot save failing runs' outputs in " + folder.path.string() +
                               ": " + error.message()};
  }
  return folder;
}

// What the schedules add up to, for the summary: --perturb sched's, or a portfolio's scheduled
// runs when it had any.
void add_sched_figures(SoakReport& report) {
  std::vector<sched::RunSchedule> schedules;
  for (const FinishedRun& record : report.records) {
    if (record.schedule) {
      schedules.push_back(*record.schedule);
    }
  }
  if (!schedules.empty() || !report.config.portfolio) {
    report.sched = sched::soak_figures(schedules);
  }
}

// Runs the perturbation did not reach were not perturbed as it says: they answer another
// question. A portfolio counts them as the overlap runs they were; a soak of them alone gives
// no verdict. An interrupted soak reports what it has, and ends as the signal says.
void judge_reach(const perturb::Perturbation& perturbation, SoakReport& report) {
  report.delayed_calls = perturbation.delayed_calls();
  if (report.config.portfolio) {
    leave_out_unreached(report);
  }
  if (report.delayed_calls && !report.config.portfolio && report.reach_problem.empty() &&
      !report.records.empty() && !report.stop_signal) {
    report.reach_problem = perturb::reach_problem(*report.delayed_calls).value_or("");
  }
}

// Prints the summary, writes the documents asked for and names what kept the soak from a
// verdict; the exit status.
int report_soak(const SoakOptions& options, const SoakReport& report) {
  const int status = finish_report(
      report, {options.json_file, options.svg_file, options.junit_file, options.markdown_file});
  if (!report.reach_problem.empty()) {
    print("error: " + report.reach_problem + "\n", stderr);
  }
  for (const std::string& problem : report.problems) {
    print("error: " + problem + "\n", stderr);
  }
  return status;
}

// Once a portfolio's run met a problem with the scheduler, the runs that drew it were made as
// overlap runs; the summary says why it was left out.
void leave_out_refused(SoakReport& report, const SchedPerturbation& sched) {
  const std::string why = sched.refusal();
  if (why.empty()) {
    return;
  }
  std::size_t drawn = 0;
  for (FinishedRun& record : report.records) {
    drawn += strategy_of_run(*report.config.portfolio, report.config.seed, record.number) ==
             Strategy::OverlapSched;
    // A run that ended before another one met the problem ran under the filter all the same,
    // without noticing: it is no scheduled run either.
    if (record.strategy == Strategy::OverlapSched) {
      record.strategy = Strategy::Overlap;
      record.schedule.reset();
    }
  }
  leave_out(*report.config.portfolio, Strategy::OverlapSched,
            why + ", so its " + std::to_string(drawn) + " runs count as overlap");
}

}  // namespace

int run_soak_command(const std::vector<std::string>& args, std::string_view argv0,
                     const BuildCli& build) {
  const auto parsed = parse_options(args, harness::usable_processors(), most_runs_at_once());
  if (std::holds_alternative<HelpRequested>(parsed)) {
    print(help_text());
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    return usage_error(error->message);
  }
  const SoakOptions& options = std::get<SoakOptions>(parsed);
  if (options.replay) {
    return run_replay_command(*options.replay, *options.runs, options.jobs, argv0);
  }
  const auto exe = race_executable(options, argv0);
  if (!exe) {
    return usage_error(exe.message());
  }
  if (const auto checked = check_outputs(options); !checked) {
    return usage_error(checked.message());
  }

  auto cli = cli_under_test(options, argv0, build);
  if (!cli) {
    return usage_error(cli.message());
  }

  const std::uint64_t seed = options.seed.value_or(random_seed());
  const auto folder = output_folder(options);
  if (!folder) {
    return usage_error(folder.message());
  }
  const std::filesystem::path& output_dir = folder->path;
  const MadeFolder made_folder(output_dir, folder->made);
  auto perturbation = start_perturbation(options, seed, *exe, output_dir, argv0);
  auto scheduler = start_sched(options, seed, argv0);
  std::optional<Portfolio> portfolio;
  if (uses_portfolio(options)) {
    // A portfolio leaves out what cannot run here rather than refusing the soak.
    portfolio = default_portfolio(perturbation ? "" : perturbation.message(),
                                  scheduler ? "" : scheduler.message());
    if (!perturbation) {
      perturbation = std::optional<perturb::Perturbation>();
    }
    if (!scheduler) {
      scheduler = std::optional<SchedPerturbation>();
    }
  }
  if (!perturbation) {
    return usage_error(perturbation.message());
  }
  const std::optional<perturb::Perturbation>& in_force = *perturbation;
  if (!scheduler) {
    return usage_error(scheduler.message());
  }
  const std::optional<SchedPerturbation>& sched = *scheduler;
  SoakReport report;
  report.soak_ids = {new_soak_id()};
  report.config = settle_config(options, *exe, std::move(*cli), seed, std::move(portfolio),
                                in_force ? in_force->description() : std::string(),
                                sched ? sched->description() : std::string());
  install_stop_handlers();
  print(start_text(report));
  if (!make_runs(options, output_dir, in_force ? &*in_force : nullptr, sched ? &*sched : nullptr,
                 report)) {
    print("error: cannot start a worker thread\n", stderr);
    return 1;
  }
  if (sched && report.config.portfolio) {
    leave_out_refused(report, *sched);
  }
  if (sched) {
    if (auto checked = check_schedules(report.records);
        !checked && !report.stop_signal && !report.config.portfolio) {
      return usage_error(checked.message());
    }
    add_sched_figures(report);
  }
  if (in_force) {
    judge_reach(*in_force, report);
  }
  return report_soak(options, report);
}

}  // namespace soak
