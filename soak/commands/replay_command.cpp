/*
 * Reruns a saved failing run from the command line kept in its file and counts how often it fails
 * again. The line is parsed into a program, arguments and variables: the RACE_SCHED_ variables
 * become one scheduler shared by the reruns, the others join the environment each rerun gets.
 * run_soak hands out the reruns, run_once makes each one, and the finished records are tallied
 * into the printed summary and the exit status. A file that cannot be replayed is refused before
 * the first rerun. The launch settings point into the scheduler and the budget folder, so both
 * must outlive run_soak.
 */
#include "soak/commands/replay_command.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "perturb/perturbation.h"
#include "process/file_io.h"
#include "process/text.h"
#include "race/hook_delay.h"
#include "soak/commands/command_output.h"
#include "soak/commands/executable_path.h"
#include "soak/commands/preflight.h"
#include "soak/commands/stop_signal.h"
#include "soak/judging/tally.h"
#include "soak/reporting/summary_text.h"
#include "soak/running/failure_files.h"
#include "soak/running/launcher.h"
#include "soak/running/race_command.h"
#include "soak/running/run_time_limit.h"
#include "soak/running/sched_perturbation.h"
#include "soak/running/scheduler.h"
#include "soak/running/shell_line.h"
#include "soak/settings/time_text.h"

namespace soak {
namespace {

// The first entry of that name counts if it is listed twice. A variable set to nothing is still
// present, not nullopt.
std::optional<std::string> variable(const EnvironmentList& variables, std::string_view name) {
  const auto found = std::find_if(variables.begin(), variables.end(),
                                  [&](const auto& entry) { return entry.first == name; });
  return found == variables.end() ? std::nullopt : std::optional(found->second);
}

// A folder of this process's own for the reruns' fs budgets, removed with it.
class BudgetFolder {
 public:
  // Does not throw when a file system call fails: dir_ then stays empty, which the caller reads as
  // having no folder.
  BudgetFolder() {
    std::error_code error;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path(error) / process::unique_name("race_soak_budgets");
    // create_directory returns false without an error when the folder already exists, so dir_ is
    // set only for a folder made here and the destructor never deletes another's.
    if (!error && std::filesystem::create_directory(dir, error)) {
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
      dir_ = dir;
    }
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it.
  BudgetFolder(const BudgetFolder&) = delete;
  BudgetFolder& operator=(const BudgetFolder&) = delete;
  ~BudgetFolder() {
    std::error_code ignored;
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// The longest the hook check of the saved run waits, and what its fs delays may add.
std::chrono::milliseconds longest_wait(const EnvironmentList& variables) {
  std::chrono::milliseconds wait = race::kDefaultHookDelay;
  // The offset is read last and replaces the delay if both are set. It may be negative, for a
  // check before the send, so its size is what counts: "-250" waits 250 ms.
  for (const std::string_view name : {kHookDelayVariable, kHookOffsetVariable}) {
    if (const auto value = variable(variables, name)) {
      wait = std::chrono::milliseconds(std::abs(std::atoll(value->c_str())));
    }
  }
  // The budget is a thousandth of the wait's unit and the division rounds down: with an offset of
  // -250, a budget of "30000" adds 30 and gives 280 ms.
  if (const auto budget = variable(variables, perturb::kFsBudgetVariable)) {
    wait += std::chrono::milliseconds(std::atoll(budget->c_str()) / 1000);
  }
  return wait;
}

std::string replay_summary(const Tally& tally, double seconds) {
  std::string text =
      "\nruns: " + std::to_string(tally.runs) + " in " + rounded_seconds_text(seconds) + "\n";
  char line[128];
  text += "failed again: " + std::to_string(tally.failed) + " of " + std::to_string(tally.runs) +
          " (" + percent_text(tally.rate) + "), 95 % Wilson interval " +
          percent_text(tally.interval.lower) + " to " + percent_text(tally.interval.upper) + "\n";
  // by_kind is read with the index of kFailureKinds, so the two must keep the same order.
  for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
    std::snprintf(line, sizeof line, "  %-28s %zu\n",
                  (std::string(outcome_label(kFailureKinds[i])) + ":").c_str(), tally.by_kind[i]);
    text += line;
  }
  return text;
}

// The scheduler that replays the saved run's schedule; nullopt for an unscheduled run, a
// message when the line's schedule is malformed or cannot be had here.
harness::Expected<std::optional<SchedPerturbation>> replay_scheduler(const ShellCommand& command,
                                                                     std::string_view argv0) {
  // One such variable is enough to make the run a scheduled one, so an incomplete set ends in the
  // message below instead of an unscheduled rerun.
  if (std::none_of(command.variables.begin(), command.variables.end(),
                   [](const auto& entry) { return entry.first.starts_with("RACE_SCHED_"); })) {
    return std::optional<SchedPerturbation>();
  }
  const auto schedule = replayed_schedule(command.variables);
  if (!schedule) {
    return harness::Unexpected{"the saved run's schedule (" + std::string(kSchedSeedVariable) +
                               ", " + std::string(kSchedRunVariable) + ", " +
                               std::string(kSchedPointsVariable) + ", " +
                               std::string(kSchedDepthVariable) + ") is not whole"};
  }
  const auto self = own_executable_path(argv0);
  if (!self) {
    return harness::Unexpected{"cannot tell where race_soak is, so neither where sched_exec is"};
  }
  // Unlike the soak's own start, this one also passes the saved run's number, which ties every
  // rerun to that run's plan.
  auto started =
      SchedPerturbation::start(self->parent_path() / kSchedHelperFileName, schedule->seed,
                               schedule->depth, schedule->points_bound, schedule->run);
  if (!started) {
    return harness::Unexpected{started.message()};
  }
  return std::optional(std::move(*started));
}

}  // namespace

int run_replay_command(const std::filesystem::path& file, std::size_t runs, std::size_t jobs,
                       std::string_view argv0) {
  harness::Result<std::string> text = process::read_utf8_file(file);
  if (!text) {
    return usage_error("cannot read " + file.string() + ": " + text.error().message());
  }
  const std::optional<ShellCommand> command = parse_shell_line(saved_rerun_line(*text));
  // The four-iterator form compares lengths too, so one argument more or less refuses the file.
  if (!command || !std::equal(command->args.begin(), command->args.end(), kRaceArguments.begin(),
                              kRaceArguments.end())) {
    return usage_error(file.string() +
                       " does not begin with the command of a run: give a file that race_soak "
                       "saved for a failing run");
  }
  if (const auto checked = check_race_executable(command->program); !checked) {
    return usage_error(checked.message());
  }
  // Without the variable the settle window is 0; atoll also reads text that is no number as 0.
  const std::chrono::milliseconds settle(
      std::atoll(variable(command->variables, kSettleVariable).value_or("0").c_str()));
  // A scheduled run's reruns are each scheduled by its plan; the race needs none of that.
  auto scheduled = replay_scheduler(*command, argv0);
  if (!scheduled) {
    return usage_error(scheduled.message());
  }
  const std::optional<SchedPerturbation>& sched = *scheduled;
  EnvironmentList variables;
  std::copy_if(command->variables.begin(), command->variables.end(), std::back_inserter(variables),
               [](const auto& entry) { return !entry.first.starts_with("RACE_SCHED_"); });
  const EnvironmentList environment =
      with_entries(run_environment(inherited_environment(), settle), variables);
  // The delays of each rerun add up in a budget file of its own, as in the soak.
  const bool budgeted = variable(command->variables, perturb::kFsBudgetVariable).has_value();
  // Declared before the reruns start and held until return, since run_entries keeps a reference to
  // it. It is made even when the saved run had no budget.
  const BudgetFolder budgets;
  std::function<EnvironmentList(const RunRequest&)> run_entries;
  if (budgeted && !budgets.path().empty()) {
    // Reruns going on at once must not share a file: request 3 gets "run3" in the folder, request
    // 4 "run4".
    run_entries = [&budgets](const RunRequest& request) {
      return EnvironmentList{
          {std::string(perturb::kFsBudgetFileVariable),
           (budgets.path() / ("run" + std::to_string(request.number))).string()}};
    };
  }
  LaunchSettings launch;
  launch.race = {command->program, environment, std::move(run_entries)};
  // The limit grows with the saved run's own wait, so a long offset does not use up the time the
  // rerun needs.
  launch.timeout = default_timeout(longest_wait(command->variables), settle);
  launch.sched = sched ? &*sched : nullptr;

  // Only the counts are set here; the saved run's settings reach the reruns through launch.
  SoakConfig config;
  config.runs = runs;
  config.jobs = jobs;
  install_stop_handlers();
  print("race_soak: replaying " + file.string() + ", " + std::to_string(runs) + " runs, " +
        std::to_string(worker_count(config)) + " at a time\n" +
        std::string(saved_rerun_line(*text)) + "\n");
  SoakCallbacks callbacks;
  callbacks.stop_requested = stop_signal;
  SoakResult result = run_soak(
      config,
      [&](const RunRequest& request, const std::atomic<bool>& cancel) {
        FinishedRun record = run_once(launch, request, cancel);
        record.cancelled = record.outcome == Outcome::Broke && (cancel || stop_signal());
        return record;
      },
      callbacks);
  // With no worker there are no records, and a tally of none would have no failure and end in
  // status 0.
  if (result.workers == 0) {
    print("error: cannot start a worker thread\n", stderr);
    return 1;
  }
  const Tally tally = tally_of(result.records);
  std::string summary =
      replay_summary(tally, std::chrono::duration<double>(result.elapsed).count());
  if (sched) {
    // Every rerun draws the saved run's plan: the figures show that its call was held again.
    std::vector<sched::RunSchedule> schedules;
    for (const FinishedRun& record : result.records) {
      if (record.schedule) {
        schedules.push_back(*record.schedule);
      }
    }
    for (const std::string& line : sched_statement(schedules)) {
      summary += line + "\n";
    }
  }
  print(summary);
  // The signal outranks the tally: after an interrupt (signal 2) the status is 130 even if reruns
  // failed. The summary of what had finished is already printed by then.
  if (result.stop_signal) {
    return 128 + *result.stop_signal;
  }
  return tally.failed == 0 ? 0 : 1;
}

}  // namespace soak
