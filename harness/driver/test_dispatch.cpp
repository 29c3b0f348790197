#include "harness/driver/test_dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "harness/driver/batching_output.h"
#include "harness/driver/spinning_mutex.h"
#include "harness/driver/test_runner.h"
#include "harness/platform/native_thread.h"
#include "harness/runtime/failure.h"
#include "harness/runtime/thread_info.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

bool is_failure(const TestResult& result) {
  return result.kind == ResultKind::Failed || result.kind == ResultKind::FailedWithMessage ||
         result.kind == ResultKind::TimeLimitExceeded;
}

struct Job {
  std::size_t id;
  TestEntry entry;
  // In a run of one test at a time: how much report output was queued when the test was started,
  // to be written before the test runs. 0 when there is nothing to wait for.
  std::uint64_t output_before = 0;
};

struct Completed {
  std::size_t id;
  CompletedTest test;
};

// A test started and not yet reported.
struct Pending {
  std::size_t id;
  const TestDescription* desc;
  std::optional<Clock::time_point> deadline;
};

// Where an idle worker waits until it is given a test or told to end.
struct WorkerSlot {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Job> job;
  bool stop = false;
  // The worker stopped watching and sleeps (or is about to); waking it costs a system call.
  bool asleep = false;
  // Set with `job` or `stop`, so that a worker watching for a test reads it without the mutex.
  std::atomic<bool> signalled{false};
};

// How long an idle worker watches its slot before it sleeps. The most recently freed worker is
// given the next test, often within microseconds of handing in; the others sleep once this has
// passed, so only as many workers stay awake as the tests keep busy.
constexpr std::chrono::microseconds kIdleWatch{10};

// How long a started test may wait unclaimed, while every awake thread is busy, before the
// calling thread wakes sleeping workers for it (between one and two of these).
constexpr std::chrono::microseconds kUnclaimedWait{500};

// In a run of several tests at a time, how long report output may stay queued while a worker
// runs its next test, and how much of it: what later passes queue goes out in the same write.
// Past either, the next pass writes it, or the calling thread does.
constexpr std::chrono::microseconds kOutputDelay{200};
constexpr std::uint64_t kOutputBatch = std::uint64_t{16} * 1024;

// Stands for the thread that called dispatch_tests, which is no worker.
constexpr std::size_t kNotAWorker = SIZE_MAX;

// The dispatch protocol.
//
// Driving is the driver's part of a run: taking the handed-in results in the order they came,
// reporting each, and starting the next tests. A driver thread that hands every test to a worker
// and waits for its result pays two thread switches per test, far more than a short test costs,
// so no thread is the driver for good: a thread that has a result (or the first tests) to deal
// with drives when `driving_` is clear, and sets it meanwhile; a thread that finds it set only
// queues its result. All of it happens under the run's lock and one thread drives at a time, so
// the report sees the same calls, in the same order, as from one driver thread reading a queue.
//
// - The calling thread drives once, to start the first tests (and report the ignored ones among
//   them, which complete at once). Then it only waits on `ended_`: for the outcome, or for the
//   earliest long-running deadline, when it gives the notices that are due unless a thread is
//   driving (that one gives them when it takes its next result).
// - A worker that hands in a result counts itself idle first. If nobody drives it drives;
//   otherwise it takes the oldest unclaimed test, if any, or watches its slot for a short while,
//   then sleeps on it until it is given a test or told to end.
// - A started test goes to the most recently freed worker while that one still watches its slot,
//   else to the driving worker when it is free (it runs the test once it is done driving,
//   sparing a hand-off). Otherwise waking a sleeping worker, or starting a new one while any
//   runs, is not worth it yet: the test waits in `unclaimed_`, and the next thread to be free
//   takes it, oldest first, so that short tests keep the awake threads busy and the others asleep
//   or never started. Should no thread come for it within kUnclaimedWait, because the awake ones
//   run long tests, the calling thread wakes sleeping workers for every unclaimed test (or starts
//   new ones), so no test waits for another one to end. Only the first test of a run starts a
//   worker at once.
// - The run's lock is held only to queue a result, to take one, or to start a test. The driving
//   thread lets it go while it calls the report (report_completed, on_test_begin), which only
//   the driving thread touches, so that workers handing in results never wait for the report.
//   The calling thread gives the long-running notices under the lock, and only while nobody
//   drives.
// - At a thread limit, the driving thread runs the test it could not hand off itself, with the
//   lock released but `driving_` still set, so other results queue behind it in order. When the
//   calling thread meets the limit while nobody drives, it drives and runs the test itself.
//
// Report output: with a batching output, the report's writes under the lock only join its queue,
// and a thread writes the queue after it lets the lock go, so that no thread spins on the lock
// while another one waits in a write for a slow reader (a pipe whose reader must first be
// scheduled); what is queued meanwhile goes out in the next write. In a run of one test at a
// time, a test runs only after the report output queued before its start is written, as from
// one driver thread: what it prints straight to the console (capture off, C stdio, child
// processes) comes after its "test ... " prefix. With several tests at a time, such prints and
// the report's lines interleave anyway, and no thread waits for another one's write.
//
// Abandoned workers: fail-fast or an output error sets `outcome_` while tests still run, and
// dispatch_tests returns without waiting for them; the caller's report, log file, tally, test
// list and options then go away. Each worker's thread holds a shared_ptr to the Dispatch (and to
// its slot), so the lock and the fields it guards outlive the last worker, which still hands in
// its result. That is safe because `outcome_` is final once set and is checked under the lock
// before anything outside the Dispatch is touched: hand_in then returns at once, so an abandoned
// worker touches only the Dispatch, its slot, its copy of the test entry and the shared settings,
// then finds `stop` set and ends. The report's output, which also goes away, is touched only by
// threads counted in `output_users_`, and only while the run has no outcome; run() waits for that
// count to reach 0 before it returns. A worker that is the last one out destroys the Dispatch,
// which detaches that worker's own thread handle.
class Dispatch : public std::enable_shared_from_this<Dispatch> {
 public:
  Dispatch(const std::vector<TestEntry>& tests, std::size_t concurrency,
           std::shared_ptr<const RunSettings> settings, RunRecord record,
           const DriverOptions& options)
      : tests_(tests),
        concurrency_(concurrency),
        settings_(std::move(settings)),
        record_(record),
        options_(options),
        output_(options.report_output) {}

  // Runs the tests on the calling thread's behalf; returns the outcome of the run.
  Result<bool> run() {
    if (output_ != nullptr) {
      output_->set_batching(true);
    }
    std::unique_lock lock(mutex_);
    std::optional<Job> none;
    driving_ = true;
    refill(lock, kNotAWorker, none);
    drive(lock, kNotAWorker, none);
    driving_ = false;
    write_output(lock);
    while (!outcome_ || unlocked_ > 0) {
      if (outcome_) {
        // A driving thread is inside a report call or a worker's start.
        ended_.wait(lock);
        continue;
      }
      std::optional<Clock::time_point> wake_at = earliest_deadline();
      const auto wake_by = [&](Clock::time_point at) {
        wake_at = wake_at ? std::min(*wake_at, at) : at;
      };
      watching_unclaimed_ = !unclaimed_.empty();
      if (watching_unclaimed_) {
        wake_by(Clock::now() + kUnclaimedWait);
      }
      watching_output_ = output_held_since_.has_value();
      if (watching_output_) {
        wake_by(*output_held_since_ + kOutputDelay);
      }
      if (wake_at) {
        ended_.wait_until(lock, *wake_at);
      } else {
        ended_.wait(lock);
      }
      if (!outcome_) {
        claim_stalled(lock);
      }
      if (!outcome_ && driving_ && output_held_since_ &&
          Clock::now() >= *output_held_since_ + kOutputDelay) {
        write_output(lock);
      }
      // A thread that is driving gives the notices itself when it takes its next result.
      if (!outcome_ && !driving_) {
        if (const std::error_code error = give_slow_notices(Clock::now(), std::nullopt)) {
          end(error);
        }
        write_output(lock);
      }
    }
    return finish_output(lock);
  }

  // Ends the idle workers and waits for them; workers still running an abandoned test end
  // after it, on their own.
  void release_workers() {
    std::vector<std::size_t> idle;
    {
      const std::lock_guard lock(mutex_);
      idle = idle_;
      for (Worker& worker : workers_) {
        {
          const std::lock_guard slot_lock(worker.slot->mutex);
          worker.slot->stop = true;
          worker.slot->signalled.store(true, std::memory_order_release);
        }
        worker.slot->wake.notify_one();
      }
    }
    for (const std::size_t index : idle) {
      (void)workers_[index].thread->join();
    }
  }

 private:
  struct Worker {
    std::shared_ptr<WorkerSlot> slot;
    // Empty while the thread starts, and for good when the start was refused.
    std::optional<Thread> thread;
  };

  // A worker's life: run the test, hand in its result, take the next test, until told to end.
  void worker_loop(std::size_t index, WorkerSlot& slot, const Job& first) {
    std::optional<Job> job = first;
    while (job) {
      if (!wait_for_earlier_output(*job, index)) {
        job = wait_for_job(slot);
        continue;
      }
      const std::size_t id = job->id;
      CompletedTest done = run_job(*job, /*name_thread=*/true);
      job = hand_in(index, Completed{id, std::move(done)});
      if (!job) {
        job = wait_for_job(slot);
      }
    }
  }

  // Each test runs under its own name, with its own capture (run_test_body), on the stack the
  // worker was started with.
  CompletedTest run_job(const Job& job, bool name_thread) {
    if (name_thread) {
      set_current_thread_name(job.entry.desc.name);
      NativeThread::set_current_name(job.entry.desc.name);
    }
    return run_test_body(job.entry, *settings_);
  }

  // Queues a worker's result and, unless another thread is driving, drives. Answers the test
  // the worker runs next, if it already has one.
  std::optional<Job> hand_in(std::size_t index, Completed done) {
    std::unique_lock lock(mutex_);
    if (outcome_) {
      return std::nullopt;
    }
    ready_.push_back(std::move(done));
    if (driving_) {
      if (std::optional<Job> next = take_unclaimed()) {
        return next;
      }
      idle_.push_back(index);
      return std::nullopt;
    }
    idle_.push_back(index);
    std::optional<Job> own;
    driving_ = true;
    drive(lock, index, own);
    driving_ = false;
    // Free now, unless the calling thread gave it a test meanwhile (its slot then holds one).
    if (const auto it = std::find(idle_.begin(), idle_.end(), index);
        !own && !outcome_ && !unclaimed_.empty() && it != idle_.end()) {
      idle_.erase(it);
      own = take_unclaimed();
    }
    if (!own || !hold_output()) {
      write_output(lock, own ? own->output_before : 0);
    }
    if (outcome_) {
      return std::nullopt;
    }
    if (own) {
      own->output_before = 0;
    }
    return own;
  }

  // The oldest unclaimed test, for a thread that is free to run it.
  std::optional<Job> take_unclaimed() {
    if (unclaimed_.empty()) {
      return std::nullopt;
    }
    Job job = unclaimed_.front();
    unclaimed_.pop_front();
    return job;
  }

  // Called by the calling thread after each wake-up: when the oldest unclaimed test is the one
  // it saw last time, every thread awake is busy, so each unclaimed test goes to a worker now.
  void claim_stalled(std::unique_lock<SpinningMutex>& lock) {
    std::optional<std::size_t> oldest;
    if (!unclaimed_.empty()) {
      oldest = unclaimed_.front().id;
    }
    if (!oldest || oldest != stalled_mark_) {
      stalled_mark_ = oldest;
      return;
    }
    stalled_mark_.reset();
    while (!unclaimed_.empty()) {
      if (!idle_.empty()) {
        give(idle_.back(), *take_unclaimed());
        idle_.pop_back();
      } else {
        Job job = *take_unclaimed();
        if (start_worker(lock, job)) {
          continue;
        }
        if (driving_) {
          // At a thread limit while a worker drives, it waits for the next worker that is free.
          unclaimed_.push_front(job);
          return;
        }
        // Else this thread drives, and the test runs on it at once.
        driving_ = true;
        run_here(lock, job, /*name_thread=*/false);
        std::optional<Job> none;
        drive(lock, kNotAWorker, none);
        driving_ = false;
        write_output(lock);
        return;
      }
    }
  }

  // Hands a job to an idle worker, waking it if it sleeps.
  void give(std::size_t index, Job job) {
    WorkerSlot& slot = *workers_[index].slot;
    {
      const std::lock_guard slot_lock(slot.mutex);
      slot.job = job;
      slot.signalled.store(true, std::memory_order_release);
    }
    // Costs no system call while the worker is still watching its slot.
    slot.wake.notify_one();
  }

  // Hands a job to an idle worker that is still watching its slot; false when it sleeps.
  bool give_if_awake(std::size_t index, const Job& job) {
    WorkerSlot& slot = *workers_[index].slot;
    {
      const std::lock_guard slot_lock(slot.mutex);
      if (slot.asleep) {
        return false;
      }
      slot.job = job;
      slot.signalled.store(true, std::memory_order_release);
    }
    slot.wake.notify_one();
    return true;
  }

  // Starts a new worker for the job, with the lock let go meanwhile: a thread start takes tens
  // of microseconds, and the workers already started hand in their results during it. False at
  // a thread limit (the worker's place stays empty), fatal on any other refusal.
  bool start_worker(std::unique_lock<SpinningMutex>& lock, const Job& job) {
    const std::size_t index = workers_.size();
    auto slot = std::make_shared<WorkerSlot>();
    workers_.push_back({slot, std::nullopt});
    ++unlocked_;
    lock.unlock();
    Result<Thread> thread = options_.start_worker(
        std::string(job.entry.desc.name), [dispatch = shared_from_this(), index, slot, job] {
          dispatch->worker_loop(index, *slot, job);
        });
    lock.lock();
    leave_unlocked();
    if (thread) {
      workers_[index].thread = std::move(thread).value();
      ++started_workers_;
      return true;
    }
    if (thread.error() != std::errc::resource_unavailable_try_again) {
      fatal("failed to spawn thread to run test: " + thread.error().message() + " (os error " +
            std::to_string(thread.error().value()) + ")");
    }
    return false;
  }

  static std::optional<Job> wait_for_job(WorkerSlot& slot) {
    const Clock::time_point give_up = Clock::now() + kIdleWatch;
    for (int round = 1; !slot.signalled.load(std::memory_order_acquire); ++round) {
      cpu_relax();
      if (round % 16 == 0 && Clock::now() >= give_up) {
        break;
      }
    }
    std::unique_lock lock(slot.mutex);
    slot.asleep = true;
    slot.wake.wait(lock, [&] { return slot.job || slot.stop; });
    slot.asleep = false;
    slot.signalled.store(slot.stop, std::memory_order_relaxed);
    return std::exchange(slot.job, std::nullopt);
  }

  // Takes the queued results in order: reports each, then starts tests while there is room.
  // Ends the run at fail-fast, at an output error, or when everything is reported.
  void drive(std::unique_lock<SpinningMutex>& lock, std::size_t self, std::optional<Job>& own) {
    while (!outcome_ && !ready_.empty()) {
      Completed done = std::move(ready_.front());
      ready_.pop_front();
      if (concurrency_ > 1) {
        if (const std::error_code error = give_slow_notices(Clock::now(), done.id)) {
          end(error);
          return;
        }
      }
      pending_.erase(std::find_if(pending_.begin(), pending_.end(),
                                  [&](const Pending& p) { return p.id == done.id; }));
      const std::error_code error =
          report_unlocked(lock, [&] { return report_completed(record_, done.test); });
      if (outcome_) {
        return;
      }
      if (error) {
        end(error);
        return;
      }
      if (settings_->fail_fast && is_failure(done.test.result)) {
        end(true);
        return;
      }
      refill(lock, self, own);
    }
    if (!outcome_ && pending_.empty() && next_ == tests_.size()) {
      end(false);
    }
  }

  // Starts tests in order while fewer than concurrency are pending.
  void refill(std::unique_lock<SpinningMutex>& lock, std::size_t self, std::optional<Job>& own) {
    while (!outcome_ && pending_.size() < concurrency_ && next_ < tests_.size()) {
      const std::size_t id = next_++;
      const TestEntry& entry = tests_[id];
      std::optional<Clock::time_point> deadline;
      if (concurrency_ > 1) {
        deadline = Clock::now() + options_.long_running_deadline;
      }
      pending_.push_back({id, &entry.desc, deadline});
      const std::error_code error =
          report_unlocked(lock, [&] { return record_.report.on_test_begin(entry.desc); });
      if (outcome_) {
        return;
      }
      if (error) {
        end(error);
        return;
      }
      const std::uint64_t output_before =
          output_ != nullptr && concurrency_ == 1 ? output_->queued() : 0;
      start(lock, self, own, Job{id, entry, output_before});
    }
  }

  // Starts one test. An ignored one completes at once and waits in the queue like any result;
  // one to run goes to the driving worker when it is free, else to an idle worker, else to a new
  // one. Starting a thread costs far more than a short test, so there are never more workers
  // than tests pending at a time.
  void start(std::unique_lock<SpinningMutex>& lock, std::size_t self, std::optional<Job>& own,
             Job job) {
    if (!settings_->run_tests || job.entry.desc.ignore) {
      ready_.push_back(
          {job.id, CompletedTest{job.entry.desc, TestResult::ignored(), std::nullopt, {}}});
      return;
    }
    // Tests waiting unclaimed started earlier, so the oldest goes first. Best to a worker still
    // watching its slot, which runs it while this thread goes on driving; then to the driving
    // worker itself, when it is free, which costs no hand-off; else it waits for a free thread.
    unclaimed_.push_back(job);
    if (!idle_.empty() && idle_.back() != self && give_if_awake(idle_.back(), unclaimed_.front())) {
      idle_.pop_back();
      unclaimed_.pop_front();
      return;
    }
    if (self != kNotAWorker && !own) {
      if (const auto it = std::find(idle_.begin(), idle_.end(), self); it != idle_.end()) {
        idle_.erase(it);
        own = take_unclaimed();
        return;
      }
    }
    // While any thread runs tests, one comes for it soon, or the calling thread wakes a sleeping
    // worker or starts a new one once it has waited kUnclaimedWait (claim_stalled): a thread start
    // costs more than many short tests, so the first tests of a run do not each start one.
    if (!idle_.empty() || started_workers_ > 0) {
      if (!watching_unclaimed_) {
        ended_.notify_one();
      }
      return;
    }
    job = *take_unclaimed();
    if (!start_worker(lock, job)) {
      run_here(lock, job, /*name_thread=*/self != kNotAWorker);
    }
  }

  // At a thread limit a test runs at once on the driving thread. It stays the driving thread
  // meanwhile, so results handed in wait in the queue, in the order they came.
  void run_here(std::unique_lock<SpinningMutex>& lock, const Job& job, bool name_thread) {
    lock.unlock();
    if (!wait_for_earlier_output(job, kNotAWorker)) {
      lock.lock();
      return;
    }
    CompletedTest done = run_job(job, name_thread);
    lock.lock();
    ready_.push_back({job.id, std::move(done)});
  }

  // Calls the report with the lock let go; only the driving thread calls it. Another thread may
  // end the run meanwhile (a failed write): the caller checks outcome_ after, and the calling
  // thread does not return while unlocked_ counts a thread.
  template <class F>
  std::error_code report_unlocked(std::unique_lock<SpinningMutex>& lock, F&& call) {
    ++unlocked_;
    lock.unlock();
    const std::error_code error = call();
    lock.lock();
    leave_unlocked();
    return error;
  }

  void leave_unlocked() {
    --unlocked_;
    if (outcome_ && unlocked_ == 0) {
      ended_.notify_one();
    }
  }

  // Writes the queued report output with the lock let go meanwhile, unless another thread is
  // writing it, and returns once the output is written up to `position`; does nothing once the
  // run has ended (finish_output then writes it). A failed write ends the run.
  void write_output(std::unique_lock<SpinningMutex>& lock, std::uint64_t position = 0) {
    if (output_ == nullptr || outcome_) {
      return;
    }
    // Everything queued so far is written by this call, or by the thread writing now.
    output_held_since_.reset();
    ++output_users_;
    lock.unlock();
    const std::error_code error = output_->write_through(position);
    lock.lock();
    leave_output(error);
  }

  // In a run of several tests at a time, a worker about to run its next test may leave the
  // report output queued (kOutputDelay, kOutputBatch), so that short tests do not each cost a
  // write, which through a pipe also wakes its reader. True when it is left; the calling thread
  // is then woken to write it in time, should no pass come first.
  bool hold_output() {
    if (output_ == nullptr || concurrency_ == 1) {
      return false;
    }
    const Clock::time_point now = Clock::now();
    if (!output_held_since_) {
      output_held_since_ = now;
    }
    if (now >= *output_held_since_ + kOutputDelay || output_->unwritten() >= kOutputBatch) {
      return false;
    }
    if (!watching_output_) {
      ended_.notify_one();
    }
    return true;
  }

  // Before a test runs: waits, without the lock, until the report output queued before the test
  // started is written (job.output_before). False when the run has ended, or ends now because
  // writing failed: the test is then not run, and a worker counts itself idle again.
  bool wait_for_earlier_output(const Job& job, std::size_t index) {
    if (output_ == nullptr || job.output_before == 0) {
      return true;
    }
    std::unique_lock lock(mutex_);
    if (!outcome_) {
      ++output_users_;
      lock.unlock();
      const std::error_code error = output_->write_through(job.output_before);
      lock.lock();
      leave_output(error);
    }
    if (!outcome_) {
      return true;
    }
    if (index != kNotAWorker) {
      idle_.push_back(index);
    }
    return false;
  }

  // Called with the lock held by a thread done with the output.
  void leave_output(std::error_code error) {
    --output_users_;
    if (error && !outcome_) {
      end(error);
    }
    if (outcome_ && output_users_ == 0) {
      ended_.notify_one();
    }
  }

  // Once the run has its outcome: waits for the threads still writing, then writes what is
  // queued and turns batching off, so that what follows is written at once. From then on no
  // thread of the dispatch touches the output. A failed write outweighs the outcome.
  Result<bool> finish_output(std::unique_lock<SpinningMutex>& lock) {
    const Result<bool> outcome = *outcome_;
    if (output_ == nullptr) {
      return outcome;
    }
    ended_.wait(lock, [&] { return output_users_ == 0; });
    lock.unlock();
    output_->set_batching(false);
    if (const std::error_code error = output_->write_through(output_->queued())) {
      return error;
    }
    return outcome;
  }

  // One on_test_slow, in start order, for each pending test past its deadline, except the one
  // whose result is being taken.
  std::error_code give_slow_notices(Clock::time_point now, std::optional<std::size_t> taken) {
    for (Pending& p : pending_) {
      if (p.deadline && *p.deadline <= now && p.id != taken) {
        p.deadline.reset();
        if (const std::error_code error = record_.report.on_test_slow(*p.desc)) {
          return error;
        }
      }
    }
    return {};
  }

  std::optional<Clock::time_point> earliest_deadline() const {
    std::optional<Clock::time_point> earliest;
    for (const Pending& p : pending_) {
      if (p.deadline && (!earliest || *p.deadline < *earliest)) {
        earliest = p.deadline;
      }
    }
    return earliest;
  }

  void end(const Result<bool>& outcome) {
    outcome_ = outcome;
    ended_.notify_one();
  }

  const std::vector<TestEntry>& tests_;
  const std::size_t concurrency_;
  const std::shared_ptr<const RunSettings> settings_;
  RunRecord record_;
  const DriverOptions& options_;
  // Where the report writes when it batches; null when it writes elsewhere.
  BatchingOutput* const output_;

  // The run's lock, taken to hand in a result, to take one or to start a test. All are short, so
  // a waiter watches it for a while before it sleeps (spinning_mutex.h). It guards everything
  // below; the report, the log file and the tally are the driving thread's (driving_).
  SpinningMutex mutex_;
  // The calling thread waits on it for the outcome or the earliest deadline.
  std::condition_variable_any ended_;
  // Set once, by the thread that ends the run: fail-fast (true), every test reported (false) or
  // the output error. From then on nobody touches the report, the log file or the tally.
  std::optional<Result<bool>> outcome_;
  // A thread is taking results and starting tests; others only queue their results.
  bool driving_ = false;
  // Threads in a report call or a worker's start with the lock let go: the report and the
  // worker list must outlive them.
  std::size_t unlocked_ = 0;
  // Threads writing the report output or waiting for it to be written, with the lock let go.
  std::size_t output_users_ = 0;
  // Index in tests_ of the next test to start.
  std::size_t next_ = 0;
  // Tests started and not yet reported, in start order, with their long-running deadlines (only
  // in a parallel run). Never more than concurrency_.
  std::vector<Pending> pending_;
  // Results handed in and not yet reported, in the order they came.
  std::deque<Completed> ready_;
  // Every worker started, by index. Each ends once release_workers sets its slot's `stop`.
  std::vector<Worker> workers_;
  // Of those, how many have a thread: the places of refused starts stay empty.
  std::size_t started_workers_ = 0;
  // Workers without a test, the most recently freed last. A driving worker is among them.
  std::vector<std::size_t> idle_;
  // Tests started and given to no worker yet, oldest first.
  std::deque<Job> unclaimed_;
  // The calling thread checks unclaimed_ on a timer (it had some when it last waited).
  bool watching_unclaimed_ = false;
  // Since when report output is left queued by hold_output; empty once a write took it.
  std::optional<Clock::time_point> output_held_since_;
  // The calling thread wakes to write held output in time (it had some when it last waited).
  bool watching_output_ = false;
  // The oldest unclaimed test at the calling thread's last check.
  std::optional<std::size_t> stalled_mark_;
};

}  // namespace

Result<bool> dispatch_tests(const std::vector<TestEntry>& tests, std::size_t concurrency,
                            const std::shared_ptr<const RunSettings>& settings, RunRecord record,
                            const DriverOptions& options) {
  auto dispatch = std::make_shared<Dispatch>(tests, concurrency, settings, record, options);
  Result<bool> outcome = dispatch->run();
  dispatch->release_workers();
  return outcome;
}

}  // namespace harness
