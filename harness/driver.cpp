#include "harness/driver.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "harness/capture.h"
#include "harness/channel.h"
#include "harness/failure.h"
#include "harness/log_file.h"
#include "harness/native_thread.h"
#include "harness/result_settling.h"
#include "harness/selection.h"
#include "harness/tally.h"
#include "harness/test_runner.h"
#include "harness/thread_info.h"

namespace harness {
namespace {

using Clock = std::chrono::steady_clock;

struct Message {
  std::size_t id;
  CompletedTest test;
};

using ResultChannel = Channel<Message>;

struct Pending {
  std::size_t id;
  TestDescription desc;
  std::optional<Clock::time_point> deadline;
  // The index of the worker running the test; none when it ran on the driver thread.
  std::optional<std::size_t> worker;
};

struct Job {
  std::size_t id;
  TestEntry entry;
};

// The hand-over point between the driver and one worker thread.
struct WorkerSlot {
  std::mutex mutex;
  std::condition_variable wake;
  std::optional<Job> job;
  bool stop = false;
};

// Runs the tests handed to the slot, one at a time, until told to stop. Each test runs under
// its own name, with its own capture (run_test_body), on this thread's MIN_STACK stack.
void worker_loop(const std::shared_ptr<WorkerSlot>& slot,
                 const std::shared_ptr<const RunSettings>& settings,
                 const std::shared_ptr<Channel<Message>>& channel) {
  while (true) {
    std::optional<Job> job;
    {
      std::unique_lock lock(slot->mutex);
      slot->wake.wait(lock, [&] { return slot->job || slot->stop; });
      if (!slot->job) {
        return;
      }
      job = std::exchange(slot->job, std::nullopt);
    }
    set_current_thread_name(job->entry.desc.name);
    NativeThread::set_current_name(job->entry.desc.name);
    channel->send({job->id, run_test_body(job->entry, *settings)});
  }
}

bool is_failure(const TestResult& result) {
  return result.kind == ResultKind::Failed || result.kind == ResultKind::FailedWithMessage ||
         result.kind == ResultKind::TimeLimitExceeded;
}

// "+4" counts as 4; signs, blanks and anything but digits do not parse.
std::optional<std::size_t> parse_positive(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (SIZE_MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value == 0 ? std::nullopt : std::optional(value);
}

// The state of one run on the driver thread.
class Run {
 public:
  Run(const RunSettings& settings, ReportFormatter& report, std::optional<LogFile>& log,
      const DriverOptions& options)
      : settings_(std::make_shared<const RunSettings>(settings)),
        report_(report),
        log_(log),
        options_(options) {}

  // Idle workers end and are joined; those still running an abandoned test end after it.
  ~Run() {
    for (Worker& worker : workers_) {
      {
        const std::lock_guard lock(worker.slot->mutex);
        worker.slot->stop = true;
      }
      worker.slot->wake.notify_one();
    }
    for (const std::size_t index : idle_) {
      (void)workers_[index].thread.join();
    }
  }

  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  RunTally& tally() { return tally_; }

  // Runs the tests; true when fail-fast stopped the run.
  Result<bool> run_tests(const std::vector<TestEntry>& tests, std::size_t concurrency) {
    std::vector<Pending> pending;
    std::size_t next = 0;
    while (next < tests.size() || !pending.empty()) {
      while (pending.size() < concurrency && next < tests.size()) {
        const TestEntry& entry = tests[next];
        std::optional<Clock::time_point> deadline;
        if (concurrency > 1) {
          deadline = Clock::now() + options_.long_running_deadline;
        }
        pending.push_back({next, entry.desc, deadline, std::nullopt});
        if (const std::error_code error = report_.on_test_begin(entry.desc)) {
          return error;
        }
        pending.back().worker = start(next, entry);
        ++next;
      }
      Result<Message> message = next_result(pending);
      if (!message) {
        return message.error();
      }
      auto taken = std::find_if(pending.begin(), pending.end(),
                                [&](const Pending& p) { return p.id == message->id; });
      // The worker has nothing left to do for this test once its result is sent, so it is
      // free for the next one; a body that fails after its result cannot reach past the catch in
      // run_test_body, so the worker never ends by a failure after reporting success.
      if (taken->worker) {
        idle_.push_back(*taken->worker);
      }
      pending.erase(taken);
      CompletedTest& done = message->test;
      if (const std::error_code error = report_result(done)) {
        return error;
      }
      if (settings_->fail_fast && is_failure(done.result)) {
        // The workers still running are abandoned; their handles detach on the way out.
        return true;
      }
    }
    return false;
  }

  std::error_code run_benchmark_entry(const TestEntry& entry) {
    if (const std::error_code error = report_.on_test_begin(entry.desc)) {
      return error;
    }
    CompletedTest done = run_benchmark(entry, *settings_);
    return report_result(done);
  }

 private:
  // Starts one test (Algorithm of a test's start); its completed test comes over the channel.
  // Answers the worker that runs it, or nothing when the driver thread answered or ran it.
  // Starting a thread costs far more than a trivial test, so a worker whose result the driver
  // has taken runs the next test; there are never more workers than tests at a time.
  std::optional<std::size_t> start(std::size_t id, const TestEntry& entry) {
    if (!settings_->run_tests || entry.desc.ignore) {
      channel_->send({id, CompletedTest{entry.desc, TestResult::ignored(), std::nullopt, {}}});
      return std::nullopt;
    }
    std::size_t index = 0;
    if (!idle_.empty()) {
      index = idle_.back();
      idle_.pop_back();
    } else {
      auto slot = std::make_shared<WorkerSlot>();
      Result<Thread> thread = options_.start_worker(
          std::string(entry.desc.name), [slot, settings = settings_, channel = channel_] {
            worker_loop(slot, settings, channel);
          });
      if (!thread) {
        if (thread.error() == std::errc::resource_unavailable_try_again) {
          channel_->send({id, run_test_body(entry, *settings_)});
          return std::nullopt;
        }
        fatal("failed to spawn thread to run test: " + thread.error().message() + " (os error " +
              std::to_string(thread.error().value()) + ")");
      }
      index = workers_.size();
      workers_.push_back({std::move(slot), std::move(thread).value()});
    }
    WorkerSlot& slot = *workers_[index].slot;
    {
      const std::lock_guard lock(slot.mutex);
      slot.job = Job{id, entry};
    }
    slot.wake.notify_one();
    return index;
  }

  // Waits for the next completed test, giving the long-running notices due meanwhile.
  Result<Message> next_result(std::vector<Pending>& pending) {
    while (true) {
      std::optional<Clock::time_point> earliest;
      for (const Pending& p : pending) {
        if (p.deadline && (!earliest || *p.deadline < *earliest)) {
          earliest = p.deadline;
        }
      }
      std::optional<Message> message =
          earliest ? channel_->receive_until(*earliest) : std::optional(channel_->receive());
      const Clock::time_point now = Clock::now();
      for (Pending& p : pending) {
        if (p.deadline && *p.deadline <= now && !(message && message->id == p.id)) {
          p.deadline.reset();
          if (const std::error_code error = report_.on_test_slow(p.desc)) {
            return error;
          }
        }
      }
      if (message) {
        return std::move(*message);
      }
    }
  }

  std::error_code report_result(CompletedTest& done) {
    if (log_) {
      if (const std::error_code error =
              log_->write(log_result_line(done.desc, done.result, done.exec_time))) {
        return error;
      }
    }
    if (const std::error_code error = report_.on_test_result(done.desc, done.result, done.exec_time,
                                                             done.stdout_bytes, tally_)) {
      return error;
    }
    record_result(tally_, done.desc, done.result, std::move(done.stdout_bytes));
    return {};
  }

  std::shared_ptr<const RunSettings> settings_;
  ReportFormatter& report_;
  std::optional<LogFile>& log_;
  const DriverOptions& options_;
  // Shared with the workers, so that abandoned ones can still hand in their results.
  std::shared_ptr<ResultChannel> channel_ = std::make_shared<ResultChannel>();
  RunTally tally_;

  struct Worker {
    std::shared_ptr<WorkerSlot> slot;
    Thread thread;
  };
  std::vector<Worker> workers_;
  // Workers without a test, the most recently freed last.
  std::vector<std::size_t> idle_;
};

Result<std::optional<LogFile>> open_log(const RunSettings& settings) {
  if (!settings.logfile) {
    return std::optional<LogFile>();
  }
  Result<LogFile> log = LogFile::create(*settings.logfile);
  if (!log) {
    return log.error();
  }
  return std::optional<LogFile>(std::move(log).value());
}

}  // namespace

std::size_t concurrency(const RunSettings& settings, const Environment& env) {
  if (settings.test_threads) {
    return *settings.test_threads;
  }
  if (const std::optional<std::string> value = env("TEST_THREADS")) {
    const std::optional<std::size_t> threads = parse_positive(*value);
    if (!threads) {
      fatal("TEST_THREADS is `" + *value + "`, should be a positive integer.");
    }
    return *threads;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Result<bool> run_tests(const RunSettings& settings, TestTable table, std::size_t concurrency,
                       ReportFormatter& report, const DriverOptions& options) {
  Result<std::optional<LogFile>> log = open_log(settings);
  if (!log) {
    return log.error();
  }
  if (!settings.no_capture) {
    route_streams_to_captures();
  }
  const Clock::time_point suite_start = Clock::now();
  Selection selection = select_tests(settings, table);
  Run run(settings, report, *log, options);
  run.tally().total = selection.total();
  run.tally().filtered_out = selection.filtered_out;
  run.tally().show_output = settings.show_output;
  const std::optional<std::uint64_t> seed = shuffle_seed(settings);
  if (const std::error_code error = report.on_run_begin(selection.total(), seed)) {
    return error;
  }
  if (seed) {
    shuffle_tests(selection.tests, *seed);
  }
  Result<bool> stopped = run.run_tests(selection.tests, std::max<std::size_t>(concurrency, 1));
  if (!stopped) {
    return stopped.error();
  }
  if (!*stopped) {
    for (const TestEntry& entry : selection.benchmarks) {
      if (const std::error_code error = run.run_benchmark_entry(entry)) {
        return error;
      }
    }
  }
  run.tally().suite_time = Duration::from_chrono(Clock::now() - suite_start);
  return report.on_run_end(run.tally());
}

std::error_code list_tests(const RunSettings& settings, TestTable table, ReportFormatter& report) {
  Result<std::optional<LogFile>> log = open_log(settings);
  if (!log) {
    return log.error();
  }
  if (const std::error_code error = report.on_listing_begin()) {
    return error;
  }
  ListingTally tally;
  for (const TestEntry& entry : select_tests(settings, table, /*for_listing=*/true).tests) {
    const std::string_view kind_word = entry.is_benchmark() ? "benchmark" : "test";
    ++(entry.is_benchmark() ? tally.benchmarks : tally.tests);
    if (entry.desc.ignore) {
      ++tally.ignored;
    }
    if (const std::error_code error = report.on_test_listed(entry.desc, kind_word)) {
      return error;
    }
    if (*log) {
      const std::string line = std::string(kind_word) + " " + std::string(entry.desc.name) + "\n";
      if (const std::error_code error = (*log)->write(line)) {
        return error;
      }
    }
  }
  return report.on_listing_end(tally);
}

}  // namespace harness
