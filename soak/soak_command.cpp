#include "soak/soak_command.h"

#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <variant>

#include "harness/platform/console.h"
#include "harness/platform/environment.h"
#include "process/text.h"
#include "race/hook_delay.h"
#include "soak/command_output.h"
#include "soak/executable_path.h"
#include "soak/failure_files.h"
#include "soak/launcher.h"
#include "soak/options.h"
#include "soak/preflight.h"
#include "soak/progress_line.h"
#include "soak/run_environment.h"
#include "soak/run_time_limit.h"
#include "soak/scheduler.h"
#include "soak/soak_id.h"
#include "soak/stop_signal.h"
#include "soak/summary_text.h"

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

// On a terminal the progress line is rewritten in place; elsewhere a plain line now and then.
constexpr auto kTerminalTick = std::chrono::milliseconds(500);
constexpr auto kPlainTick = std::chrono::seconds(10);

std::uint64_t random_seed() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// The race executable to run: --exe, else the one beside race_soak. A message when there is none.
std::variant<std::filesystem::path, std::string> race_executable(const SoakOptions& options,
                                                                 std::string_view argv0) {
  std::filesystem::path exe;
  if (options.exe) {
    exe = std::filesystem::absolute(*options.exe);
  } else if (const auto self = own_executable_path(argv0)) {
    exe = self->parent_path() / kRaceExecutable;
  } else {
    return std::string("cannot tell where race_soak is; name the race executable with --exe");
  }
  if (auto problem = check_race_executable(exe)) {
    return std::move(*problem);
  }
  return exe;
}

// The first problem with the paths the soak will write to, before anything runs.
std::optional<std::string> output_problem(const SoakOptions& options) {
  if (auto problem = check_documents(options.json_file, options.svg_file)) {
    return problem;
  }
  return check_output_dir(options.output_dir);
}

SoakPlan plan_of(const SoakOptions& options) {
  SoakPlan plan;
  plan.runs = options.runs;
  plan.until_fail = options.until_fail;
  plan.duration = options.duration;
  plan.jobs = options.jobs;
  plan.hook_delay = options.hook_delay;
  plan.seed = options.seed.value_or(random_seed());
  plan.max_failure_rate = options.max_failure_rate;
  return plan;
}

// The longest a run's hook check waits, before or after the send starts.
std::chrono::milliseconds longest_hook_wait(const std::optional<HookDelayRange>& range) {
  if (!range) {
    return race::kDefaultHookDelay;
  }
  return std::chrono::milliseconds(std::max(std::abs(range->min_ms), std::abs(range->max_ms)));
}

// The perturbation --perturb asks for, started; nullopt for none, a message when it cannot start.
std::variant<std::optional<perturb::Perturbation>, std::string> start_perturbation(
    const SoakOptions& options, const SoakPlan& plan, const std::filesystem::path& exe,
    const std::filesystem::path& output_dir, std::string_view argv0) {
  if (!options.perturb) {
    return std::nullopt;
  }
  perturb::PerturbSettings settings;
  settings.kind = *options.perturb;
  settings.fs_max_delay = options.fs_delay.value_or(perturb::kDefaultFsDelay);
  settings.seed = plan.seed;
  settings.race_executable = exe;
  if (settings.kind == perturb::PerturbKind::Fs) {
    const auto self = own_executable_path(argv0);
    if (!self) {
      return std::string(
          "cannot tell where race_soak is, so neither where the fs perturbation's "
          "library is");
    }
    settings.fs_library = self->parent_path() / perturb::kFsLibraryFileName;
    settings.fs_counts_parent = output_dir;
  }
  auto started = perturb::Perturbation::start(settings, harness::process_environment());
  if (auto* error = std::get_if<perturb::PerturbError>(&started)) {
    return std::move(error->message);
  }
  return std::optional(std::move(std::get<perturb::Perturbation>(started)));
}

SoakReport empty_report(const SoakOptions& options, const SoakPlan& plan,
                        const std::filesystem::path& exe) {
  SoakReport report;
  report.soak_ids = {new_soak_id()};
  report.exe = exe;
  report.jobs = worker_count(plan);
  report.hook_delay = options.hook_delay;
  report.settle = options.settle;
  report.timeout = options.timeout.value_or(
      default_timeout(longest_hook_wait(options.hook_delay), options.settle));
  report.seed = plan.seed;
  report.max_failure_rate = options.max_failure_rate;
  return report;
}

// Makes the runs, showing progress and saving the first failure of each kind as they come, and
// fills in `report`. False when no worker thread could start.
bool make_runs(const SoakOptions& options, const SoakPlan& plan,
               const std::filesystem::path& output_dir, const perturb::Perturbation* perturbation,
               SoakReport& report) {
  const bool terminal = harness::stdout_is_terminal();
  ProgressLine progress(terminal);
  FailureFiles files(output_dir, report.exe);
  SoakCallbacks callbacks;
  callbacks.tick = terminal ? kTerminalTick : kPlainTick;
  callbacks.stop_requested = stop_signal;
  std::size_t counted = 0;
  callbacks.give_up = [&] { return !report.reach_problem.empty() || !report.problems.empty(); };
  callbacks.on_tick = [&](const Progress& now) { progress.show(progress_text(now, plan.runs)); };
  callbacks.on_record = [&](FinishedRun& record) {
    if (record.output_lost) {
      report.problems.push_back("run " + std::to_string(record.number) + ": " + record.detail);
    }
    if (++counted == kReachProbeRuns && perturbation != nullptr) {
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
  EnvironmentList environment = run_environment(inherited_environment(), report.settle);
  std::function<EnvironmentList(std::size_t)> run_entries;
  if (perturbation != nullptr && options.perturb == perturb::PerturbKind::Fs) {
    environment = allowing_preload(std::move(environment));
    run_entries = [perturbation](std::size_t run) { return perturbation->run_environment(run); };
  }
  LaunchSettings launch;
  launch.race = {report.exe, std::move(environment), std::move(run_entries)};
  launch.timeout = report.timeout;
  launch.spill_dir = output_dir;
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

  SoakResult result = run_soak(plan, run_race, callbacks);
  progress.clear();
  report.records = std::move(result.records);
  report.cancelled = result.cancelled;
  report.stop_signal = result.stop_signal;
  report.settled_after = result.settled_after;
  report.elapsed_seconds = std::chrono::duration<double>(result.elapsed).count();
  return result.workers > 0;
}

}  // namespace

int run_soak_command(const std::vector<std::string>& args, std::string_view argv0) {
  const auto parsed = parse_options(args, std::thread::hardware_concurrency());
  if (std::holds_alternative<HelpRequested>(parsed)) {
    print(help_text());
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    return usage_error(error->message);
  }
  const SoakOptions& options = std::get<SoakOptions>(parsed);
  const auto exe = race_executable(options, argv0);
  if (const auto* message = std::get_if<std::string>(&exe)) {
    return usage_error(*message);
  }
  if (const auto problem = output_problem(options)) {
    return usage_error(*problem);
  }

  const SoakPlan plan = plan_of(options);
  SoakReport report = empty_report(options, plan, std::get<std::filesystem::path>(exe));
  // The soak's output folder takes the failing runs' outputs, what a run prints beyond memory,
  // and the fs perturbation's counters (made now for them); removed at the end if it was made
  // and nothing was saved in it.
  std::error_code error;
  const std::filesystem::path output_dir =
      options.output_dir
          ? *options.output_dir
          : std::filesystem::temp_directory_path(error) / process::unique_name("race_soak");
  const bool made_output_dir = !error && !std::filesystem::exists(output_dir, error);
  if (options.perturb == perturb::PerturbKind::Fs && !error) {
    std::filesystem::create_directories(output_dir, error);
  }
  if (error) {
    return usage_error("cannot save failing runs' outputs in " + output_dir.string() + ": " +
                       error.message());
  }
  const MadeFolder made_folder(output_dir, made_output_dir);
  auto perturbation = start_perturbation(options, plan, report.exe, output_dir, argv0);
  if (const auto* message = std::get_if<std::string>(&perturbation)) {
    return usage_error(*message);
  }
  const auto& in_force = std::get<std::optional<perturb::Perturbation>>(perturbation);
  if (in_force) {
    report.perturbation = in_force->description();
  }
  install_stop_handlers();
  print(start_text(report, plan));
  if (!make_runs(options, plan, output_dir, in_force ? &*in_force : nullptr, report)) {
    print("error: cannot start a worker thread\n", stderr);
    return 1;
  }
  // Runs the perturbation did not reach were not perturbed as it says: they answer another
  // question, and the soak gives no verdict. An interrupted soak reports what it has, and ends as
  // the signal says.
  if (in_force) {
    report.delayed_calls = in_force->delayed_calls();
  }
  if (report.delayed_calls && report.reach_problem.empty() && !report.records.empty() &&
      !report.stop_signal) {
    report.reach_problem = perturb::reach_problem(*report.delayed_calls).value_or("");
  }
  const int status = finish_report(report, options.json_file, options.svg_file);
  if (!report.reach_problem.empty()) {
    print("error: " + report.reach_problem + "\n", stderr);
  }
  for (const std::string& problem : report.problems) {
    print("error: " + problem + "\n", stderr);
  }
  return status;
}

}  // namespace soak
