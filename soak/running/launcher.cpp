#include "soak/running/launcher.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include "process/child_process.h"
#include "soak/running/termination.h"
#include "soak/settings/time_text.h"

namespace soak {
namespace {

using Clock = std::chrono::steady_clock;

// How often a run looks at its cancel flag while waiting for output. Each look wakes a thread of
// every run under way, which at 50 ms cost the soak half of its own processor time.
constexpr auto kPollInterval = std::chrono::milliseconds(250);
// A look at a run that comes this long after the one before means that this process was not
// running meanwhile (suspended, or starved by the machine).
constexpr auto kSuspendGap = kPollInterval + std::chrono::seconds(1);
// Of a spilled standard error, the part that may say why a run broke.
constexpr std::size_t kErrorHeadBytes = std::size_t{64} * 1024;

// A run's outputs beyond kSpillBytes, each moved to its file as it grows.
class OutputSpill {
 public:
  OutputSpill(std::filesystem::path dir, std::size_t run) : dir_(std::move(dir)), run_(run) {}

  // Moves what `output` holds to the files once it holds more than kSpillBytes, or once a file
  // was started; why that failed, or empty.
  std::string keep(process::ChildOutput& output, FinishedRun& record) {
    if (dir_.empty()) {
      return "";
    }
    for (Stream* stream : {&out_, &err_}) {
      std::string& text = stream == &out_ ? output.out : output.err;
      std::filesystem::path& file = stream == &out_ ? record.out_file : record.err_file;
      if (text.empty() ||
          (!stream->file.is_open() && output.out.size() + output.err.size() <= kSpillBytes)) {
        continue;
      }
      if (!stream->file.is_open()) {
        std::error_code error;
        std::filesystem::create_directories(dir_, error);
        file = dir_ / ("run" + std::to_string(run_) + (stream == &out_ ? ".stdout" : ".stderr") +
                       ".spill");
        stream->file.open(file, std::ios::binary | std::ios::trunc);
      }
      stream->file.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
      if (!stream->file) {
        failed_ = true;
        return "cannot keep its output in " + file.string();
      }
    }
    return "";
  }

  bool failed() const { return failed_; }

  // Closes the files; why the last writes failed, or empty.
  std::string close(const FinishedRun& record) {
    for (Stream* stream : {&out_, &err_}) {
      if (stream->file.is_open()) {
        stream->file.close();
        if (!stream->file) {
          failed_ = true;
          return "cannot keep its output in " +
                 (stream == &out_ ? record.out_file : record.err_file).string();
        }
      }
    }
    return "";
  }

 private:
  struct Stream {
    std::ofstream file;
  };
  std::filesystem::path dir_;
  std::size_t run_;
  bool failed_ = false;
  Stream out_;
  Stream err_;
};

bool has_ended(process::ChildProcess& child) {
  const harness::Result<bool> ended = child.try_wait();
  return ended && *ended;
}

// What an ended child left in its pipes, read until they end or until `until`: whatever else
// still holds them is no concern of its verdict. Empty, or why reading failed.
std::string read_what_is_left(process::ChildProcess& child, Clock::time_point until,
                              process::ChildOutput& output, OutputSpill& spill,
                              FinishedRun& record) {
  while (Clock::now() < until) {
    harness::Result<bool> more = child.read_some_outputs(output, until);
    if (!more) {
      return "reading its output failed: " + more.error().message();
    }
    if (std::string problem = spill.keep(output, record); !problem.empty()) {
      return problem;
    }
    if (!*more) {
      break;
    }
  }
  return "";
}

// Reads the child's outputs until it has ended, or stops it. Empty when the child ended by
// itself or was cancelled; otherwise why the soak stopped it, which is the run's verdict.
std::string watch(process::ChildProcess& child, const LaunchSettings& settings,
                  Clock::time_point start, bool scheduled, const std::atomic<bool>& cancel,
                  process::ChildOutput& output, OutputSpill& spill, FinishedRun& record) {
  Clock::time_point deadline = start + settings.timeout;
  Clock::time_point last_look = start;
  std::optional<Clock::time_point> kill_at;
  std::string stop_reason;
  bool pipes_open = true;
  for (;;) {
    const Clock::time_point now = Clock::now();
    // A scheduled run's file calls wait for this process to serve them: while it was not
    // running, neither was the run, and that time is not the run's.
    if (scheduled && now - last_look > kSuspendGap) {
      deadline += now - last_look - kPollInterval;
    }
    last_look = now;
    const std::string spill_problem = spill.keep(output, record);
    if (!kill_at && (cancel.load() || now >= deadline || !spill_problem.empty())) {
      // Past the deadline, a child that has ended finished in time, however late this look came
      // (the soak may have been suspended): the timeout judges only a child still running.
      if (!cancel.load() && spill_problem.empty() && has_ended(child)) {
        std::string problem = read_what_is_left(child, now + settings.grace, output, spill, record);
        return problem;
      }
      stop_reason = cancel.load() ? ""
                    : !spill_problem.empty()
                        ? spill_problem
                        : "timed out after " + exact_seconds_text(settings.timeout);
      // A child that cannot be asked is killed at once.
      kill_at = request_termination(child.id()) ? now : now + settings.grace;
    }
    if (kill_at && now >= *kill_at) {
      // Its output is not read any further: whatever still holds the pipes is no concern.
      child.kill();
      return stop_reason;
    }
    // Once the child has been asked to stop, only the grace period counts.
    const Clock::time_point until = std::min(now + kPollInterval, kill_at.value_or(deadline));
    if (pipes_open) {
      harness::Result<bool> more = child.read_some_outputs(output, until);
      if (!more) {
        child.kill();
        return "reading its output failed: " + more.error().message();
      }
      pipes_open = *more;
      continue;
    }
    harness::Result<bool> ended = child.try_wait();
    if (!ended || *ended) {
      return stop_reason;
    }
    // The outputs have ended, so the child is on its way out.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

void remove_spilled_output(const FinishedRun& record) {
  std::error_code ignored;
  for (const std::filesystem::path* file : {&record.out_file, &record.err_file}) {
    if (!file->empty()) {
      std::filesystem::remove(*file, ignored);
    }
  }
}

namespace {

// The status of a race that ran its test to the end and found it failing.
constexpr int kTestFailedStatus = 101;
// How long the orphans of a race that ended by itself may wait for the next sweep.
constexpr auto kCleanRunSweepInterval = std::chrono::seconds(1);

// A race ends what its CLI left behind before it exits by itself, so only a race that was killed
// or broke leaves orphans to this process, and they are ended at once. The sweep reads every
// process on the machine, so after a race that ended by itself it is made only when the last
// one is a second old: whatever such a race could not end (it gives up on a CLI that forks
// without end) still ends within a second.
void end_orphans(bool ended_by_itself) {
  static std::atomic<Clock::rep> last_sweep{0};
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep last = last_sweep.load();
  // Of the workers whose runs end together, one takes the sweep that is due.
  const bool due = now - last >= Clock::duration(kCleanRunSweepInterval).count() &&
                   last_sweep.compare_exchange_strong(last, now);
  if (!ended_by_itself) {
    last_sweep = now;
  } else if (!due) {
    return;
  }
  (void)process::end_adopted_processes();
}

FinishedRun run_as_drawn(const LaunchSettings& settings, const RunRequest& request,
                         const std::atomic<bool>& cancel) {
  FinishedRun record;
  record.number = request.number;
  record.hook_timing_ms = request.hook_timing_ms;
  record.hook_timing = request.hook_timing;
  record.strategy = request.strategy;
  const Clock::time_point start = Clock::now();
  process::ChildCommand command = race_command(settings.race, request);
  std::optional<ScheduledRun> scheduled;
  const bool scheduling = settings.sched != nullptr &&
                          (!request.strategy || (*request.strategy == Strategy::OverlapSched &&
                                                 settings.sched->refusal().empty()));
  if (scheduling) {
    auto prepared = ScheduledRun::prepare(*settings.sched, request.number, command);
    if (!prepared) {
      record.detail = "cannot schedule the run: " + prepared.message();
      return record;
    }
    scheduled.emplace(std::move(*prepared));
  }
  harness::Result<process::ChildProcess> spawned = process::ChildProcess::spawn(command);
  if (!spawned) {
    record.detail = "cannot start " + settings.race.exe.string() + ": " + spawned.error().message();
    return record;
  }
  process::ChildProcess& child = *spawned;
  if (scheduled) {
    scheduled->serve(child.id());
  }
  process::ChildOutput output;
  OutputSpill spill(settings.spill_dir, request.number);
  std::string stop_reason =
      watch(child, settings, start, scheduled.has_value(), cancel, output, spill, record);
  if (std::string problem = spill.close(record); stop_reason.empty()) {
    stop_reason = std::move(problem);
  }
  record.output_lost = spill.failed();
  harness::Result<int> code = child.wait();
  // Whatever the child started in its group ends with it, and so does what it left behind
  // elsewhere: a run's orphans are this process's once the run has ended.
  child.kill();
  end_orphans(stop_reason.empty() && code && (*code == 0 || *code == kTestFailedStatus));
  if (scheduled) {
    record.schedule = scheduled->finish();
  }
  record.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code && *code >= 0) {
    record.exit_code = *code;
  }
  record.out = std::move(output.out);
  record.err = std::move(output.err);
  if (!stop_reason.empty()) {
    record.detail = stop_reason;
    return record;
  }
  Verdict verdict;
  if (record.out_file.empty() && record.err_file.empty()) {
    verdict = classify_run({record.exit_code, record.out, record.err});
  } else {
    std::ifstream spilled_out;
    std::istringstream kept_out(record.out);
    if (!record.out_file.empty()) {
      spilled_out.open(record.out_file, std::ios::binary);
    }
    std::string err_head = record.err.substr(0, kErrorHeadBytes);
    if (!record.err_file.empty()) {
      std::ifstream spilled_err(record.err_file, std::ios::binary);
      err_head.resize(kErrorHeadBytes);
      spilled_err.read(err_head.data(), static_cast<std::streamsize>(err_head.size()));
      err_head.resize(static_cast<std::size_t>(spilled_err.gcount()));
    }
    verdict = classify_run_output(
        record.exit_code,
        record.out_file.empty() ? static_cast<std::istream&>(kept_out) : spilled_out, err_head);
  }
  record.outcome = verdict.outcome;
  record.detail = std::move(verdict.detail);
  record.captured = std::move(verdict.captured);
  return record;
}

}  // namespace

FinishedRun run_once(const LaunchSettings& settings, const RunRequest& request,
                     const std::atomic<bool>& cancel) {
  if (request.strategy != Strategy::OverlapSched || settings.sched == nullptr) {
    return run_as_drawn(settings, request, cancel);
  }
  RunRequest overlap = request;
  overlap.strategy = Strategy::Overlap;
  if (!settings.sched->refusal().empty()) {
    return run_as_drawn(settings, overlap, cancel);
  }
  FinishedRun record = run_as_drawn(settings, request, cancel);
  if (!record.schedule || record.schedule->problem.empty()) {
    return record;
  }
  // What a portfolio's run met, every later run would meet: the scheduler is left out, and the
  // run is made again as the overlap it also was, so that no run is lost to it.
  settings.sched->refuse(record.schedule->problem);
  remove_spilled_output(record);
  return run_as_drawn(settings, overlap, cancel);
}

}  // namespace soak
