#include "soak/running/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "harness/testing/eventually.h"
#include "soak/judging/confidence_sequence.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

// A run that passes at once, unless its number is in `failing`.
RunFunction instant_runs(const std::set<std::size_t>& failing = {}) {
  // The set is copied into the lambda, which outlives the temporary it is often built from. It is
  // only read afterwards, so workers can call the function at the same time without a lock.
  return [failing](const RunRequest& request, const std::atomic<bool>&) {
    FinishedRun record;
    record.number = request.number;
    record.hook_timing_ms = request.hook_timing_ms;
    record.outcome = failing.contains(request.number) ? Outcome::DeliveredTwice : Outcome::Passed;
    return record;
  };
}

std::vector<std::size_t> numbers_of(const SoakResult& result) {
  std::vector<std::size_t> numbers;
  for (const FinishedRun& record : result.records) {
    numbers.push_back(record.number);
  }
  // Sorting keeps duplicates, so a run made twice shows up as an extra number as surely as a
  // skipped one shows up as a gap.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST(RunSoak, MakesEachRunOnceWhateverTheJobs) {
  for (const std::size_t jobs : {1u, 3u, 16u}) {
    SCOPED_TRACE(jobs);
    SoakConfig plan;
    plan.runs = 10;
    plan.jobs = jobs;
    std::size_t seen = 0;
    SoakCallbacks callbacks;
    // No lock is needed for `seen`: on_record is called on the thread that called run_soak, not on
    // the workers.
    callbacks.on_record = [&](FinishedRun&) { ++seen; };
    const SoakResult result = run_soak(plan, instant_runs(), callbacks);
    const std::vector<std::size_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(numbers_of(result), expected);
    EXPECT_EQ(seen, 10u);
    // worker_count takes the smaller of jobs and runs, so 16 jobs for 10 runs start 10 threads.
    EXPECT_EQ(result.workers, std::min<std::size_t>(jobs, 10));
    EXPECT_FALSE(result.settled_jobs) << "pinned jobs are not the soak's to change";
    EXPECT_EQ(result.cancelled, 0u);
    EXPECT_FALSE(result.stop_signal);
  }
}

TEST(RunSoak, RaisesTheRunsAtOnceNoFurtherThanTheMostAndMakesEachRunOnce) {
  SoakConfig plan;
  plan.runs = 400;
  plan.jobs = 2;
  // The queue makes a ConcurrencyController only when most_jobs is above jobs, as 16 is above 2
  // here; otherwise the level stays at jobs.
  plan.most_jobs = 16;
  std::mutex mutex;
  std::size_t going = 0;
  std::size_t most_going = 0;
  // Runs that only wait: however many go at once, none takes longer.
  const RunFunction waiting = [&](const RunRequest& request, const std::atomic<bool>&) {
    {
      const std::lock_guard lock(mutex);
      // The increment comes first, so the run that is starting counts towards the peak.
      most_going = std::max(most_going, ++going);
    }
    std::this_thread::sleep_for(2ms);
    {
      const std::lock_guard lock(mutex);
      --going;
    }
    FinishedRun record;
    record.number = request.number;
    record.outcome = Outcome::Passed;
    return record;
  };
  const SoakResult result = run_soak(plan, waiting, {});
  std::vector<std::size_t> expected(400);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(numbers_of(result), expected);
  EXPECT_LE(most_going, 16u);
  EXPECT_LE(result.workers, 16u);
  // Both are set together, from the controller's level and its highest, and stay empty when jobs
  // are pinned.
  ASSERT_TRUE(result.settled_jobs && result.highest_jobs);
  EXPECT_GE(*result.settled_jobs, 2u);
  EXPECT_LE(*result.highest_jobs, 16u);
  EXPECT_LE(*result.settled_jobs, *result.highest_jobs);
}

TEST(RunSoak, StartsNoRunAfterTheFirstFailureUntilFail) {
  SoakConfig plan;
  plan.until_fail = true;
  plan.jobs = 1;
  // The one worker closes the queue after run 5, before it asks for another, so run 6 never
  // starts. With more jobs it could already be under way, and would then count.
  const SoakResult result = run_soak(plan, instant_runs({5, 6}), {});
  const std::vector<std::size_t> expected = {1, 2, 3, 4, 5};
  EXPECT_EQ(numbers_of(result), expected);
}

TEST(RunSoak, UntilFailStopsAtTheRunCountWithoutAFailure) {
  SoakConfig plan;
  plan.until_fail = true;
  plan.runs = 4;
  plan.jobs = 2;
  // Nothing fails, so the run count ends the soak: once four runs have started, the next request
  // closes the queue and gets nullopt.
  EXPECT_EQ(run_soak(plan, instant_runs(), {}).records.size(), 4u);
}

TEST(RunSoak, StartsNoRunOnceTheRateIsSettledAndCountsTheRunsUnderWay) {
  std::set<std::size_t> every_tenth;
  for (std::size_t number = 10; number <= 1000; number += 10) {
    every_tenth.insert(number);
  }
  struct Case {
    const char* name;
    std::set<std::size_t> failing;
    double limit;
    std::size_t jobs;
    std::size_t early_verdict_after;
  };
  // Each case names the start-order prefix that settles it. Four jobs settle at the same 70 as
  // one, because order of ending plays no part, and the failing case settles at 40, its fourth
  // failure.
  const Case cases[] = {
      {"clean against 5 %", {}, 0.05, 1, 70},
      {"clean against 5 %, four at once", {}, 0.05, 4, 70},
      {"one in ten against 1 %", every_tenth, 0.01, 1, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoakConfig plan;
    plan.runs = 1000;
    plan.jobs = c.jobs;
    plan.max_failure_rate = c.limit;
    const SoakResult result = run_soak(plan, instant_runs(c.failing), {});
    EXPECT_EQ(result.early_verdict_after, c.early_verdict_after);
    // The runs started before it settled count as well, and no more started: every run from 1 to
    // the last one started, each once.
    std::vector<std::size_t> expected(result.records.size());
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(numbers_of(result), expected);
    EXPECT_GE(result.records.size(), c.early_verdict_after);
    // Fewer than the 1000 planned runs shows that the verdict, not the run count, closed the
    // queue.
    EXPECT_LT(result.records.size(), 1000u);
  }
}

TEST(RunSoak, DrawsEachRunsStrategyAndJudgesTheRateOnTheRunsAsCiRunsThem) {
  // Every hunting run fails: the first settles the soak as failed. With none failing, only the
  // runs made as CI runs them count towards the 70 that show a clean CLI under 5 %.
  for (const bool hunting_fails : {true, false}) {
    SCOPED_TRACE(hunting_fails);
    SoakConfig plan;
    plan.runs = 2000;
    plan.seed = 3;
    plan.portfolio = default_portfolio("", "");
    plan.max_failure_rate = 0.05;
    const SoakResult result = run_soak(
        plan,
        [&](const RunRequest& request, const std::atomic<bool>&) {
          FinishedRun record;
          record.number = request.number;
          record.strategy = request.strategy;
          record.hook_timing_ms = request.hook_timing_ms;
          const bool hunting = request.strategy && hunts(*request.strategy);
          // The plan sets no hook_range, so only a hunting strategy brings a timing, drawn from
          // kOverlapOffsets.
          EXPECT_EQ(request.hook_timing_ms.has_value(), hunting);
          if (hunting) {
            EXPECT_EQ(request.hook_timing, HookTiming::Offset);
            EXPECT_GE(*request.hook_timing_ms, kOverlapOffsets.min_ms);
            EXPECT_LE(*request.hook_timing_ms, kOverlapOffsets.max_ms);
          }
          record.outcome = hunting && hunting_fails ? Outcome::DeliveredTwice : Outcome::Passed;
          return record;
        },
        {});
    ASSERT_TRUE(result.early_verdict_after);
    const auto as_ci =
        std::count_if(result.records.begin(), result.records.end(),
                      [](const FinishedRun& r) { return r.strategy == Strategy::AsCi; });
    if (hunting_fails) {
      // The last record is the failure that settled the soak. That is only certain while no other
      // run is under way at that moment, so it matters that the plan leaves jobs at its default.
      EXPECT_EQ(result.records.back().outcome, Outcome::DeliveredTwice);
      EXPECT_LT(*result.early_verdict_after, 10u);
    } else {
      EXPECT_EQ(as_ci, 70);
      // early_verdict_after is a run number in start order, hunting runs included, so it lies far
      // above the 70 runs that count towards the rate.
      EXPECT_GT(*result.early_verdict_after, 200u);
    }
  }
}

TEST(RunSoak, SettlesOnTheRunsInStartOrderWhenAFailureEndsLast) {
  // Run 1 fails, and ends only once run 150 has ended: the 149 passes that end before it settle
  // nothing, since run 1 is missing from every start-order prefix until then.
  std::mutex mutex;
  std::condition_variable changed;
  bool run_150_ended = false;
  const RunFunction run = [&](const RunRequest& request, const std::atomic<bool>&) {
    FinishedRun record;
    record.number = request.number;
    record.outcome = Outcome::Passed;
    // The lock is held for the whole run, but wait_for releases it while run 1 waits, which lets
    // the other workers get through to run 150.
    std::unique_lock lock(mutex);
    if (request.number == 1) {
      record.outcome = Outcome::DeliveredTwice;
      // The limit of ten seconds turns a scheduler that never reaches run 150 into a failed check
      // instead of a hang.
      changed.wait_for(lock, 10s, [&] { return run_150_ended; });
    } else if (request.number == 150) {
      run_150_ended = true;
      changed.notify_all();
    }
    return record;
  };
  SoakConfig plan;
  plan.runs = 1000;
  // Run 1 occupies one worker until run 150, so at least one more is needed to get there.
  plan.jobs = 4;
  plan.max_failure_rate = 0.05;
  const SoakResult result = run_soak(plan, run, {});
  // One failure in N first shows the rate at most 5 % at this N.
  std::size_t expected = 1;
  // The expected N comes from rate_verdict itself instead of a fixed number, so it follows any
  // change to the statistics.
  while (rate_verdict(1, expected, 0.05) == RateVerdict::Unsettled) {
    ++expected;
  }
  EXPECT_EQ(result.early_verdict_after, expected);
  // A settled verdict only stops new starts. Run 150 had started by then, so it and every run
  // before it finish and count.
  EXPECT_GE(result.records.size(), 150u);
  EXPECT_EQ(std::count_if(result.records.begin(), result.records.end(),
                          [](const FinishedRun& record) { return record.number == 1; }),
            1);
}

TEST(RunSoak, CancelsTheRunsUnderWayOnAStopSignal) {
  // Two runs start and wait for their cancel flag; the stop arrives once both are under way.
  std::mutex mutex;
  std::condition_variable started_cv;
  std::size_t started = 0;
  const RunFunction waiting = [&](const RunRequest& request, const std::atomic<bool>& cancel) {
    {
      const std::lock_guard lock(mutex);
      ++started;
    }
    started_cv.notify_all();
    harness::fixture::eventually([&] { return cancel.load(); }, 10s);
    FinishedRun record;
    record.number = request.number;
    // Copies the flag as it stands: if the cancel never came, the run would end as a counted
    // record and the checks below would fail.
    record.cancelled = cancel;
    return record;
  };
  SoakConfig plan;
  plan.until_fail = true;
  plan.jobs = 2;
  SoakCallbacks callbacks;
  // run_soak starts its workers before it first asks for a stop, so blocking here cannot keep the
  // two runs from starting. Once a signal is returned, the soak does not ask again.
  callbacks.stop_requested = [&]() -> std::optional<int> {
    std::unique_lock lock(mutex);
    started_cv.wait_for(lock, 10s, [&] { return started == 2; });
    return SIGTERM;
  };
  const SoakResult result = run_soak(plan, waiting, callbacks);
  EXPECT_EQ(result.stop_signal, SIGTERM);
  EXPECT_EQ(result.cancelled, 2u);
  // Cancelled runs are only counted: they reach neither the records nor on_record.
  EXPECT_TRUE(result.records.empty());
}

TEST(RunSoak, ReportsProgressWithTheTimeLeft) {
  SoakConfig plan;
  plan.runs = 3;
  plan.jobs = 1;
  std::vector<Progress> ticks;
  SoakCallbacks callbacks;
  // With a zero tick the next one is always due, so each pass that does not end the loop reports
  // progress, including the one that takes the last record.
  callbacks.tick = 0ms;
  callbacks.on_tick = [&](const Progress& progress) { ticks.push_back(progress); };
  run_soak(plan, instant_runs({2}), callbacks);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.back().done, 3u);
  EXPECT_EQ(ticks.back().failed, 1u);
  // All three runs are done, so the pace is multiplied by zero runs left.
  EXPECT_EQ(ticks.back().left, std::chrono::steady_clock::duration::zero());
}

TEST(TimeLeft, FollowsThePaceAndNeverGoesNegative) {
  using std::chrono::steady_clock;
  struct Case {
    const char* name;
    std::optional<std::size_t> runs;
    std::optional<steady_clock::duration> duration;
    std::size_t done;
    steady_clock::duration elapsed;
    std::optional<steady_clock::duration> left;
  };
  // The pace is elapsed * runs left / done. For "the duration ends first" that is 2 s * 190 / 10 =
  // 38 s, but the duration has 12 - 2 = 10 s left and the smaller wins. For "the duration is over"
  // 12 - 15 = -3 s is raised to zero.
  const Case cases[] = {
      {"half way", 200, std::nullopt, 100, 10s, 10s},
      {"all done", 200, std::nullopt, 200, 10s, 0s},
      {"nothing done yet", 200, std::nullopt, 0, 10s, std::nullopt},
      {"the duration ends first", 200, 12s, 10, 2s, 10s},
      {"the duration is over", std::nullopt, 12s, 10, 15s, 0s},
      {"a run count near 2^64", ~std::size_t{0}, 12s, 10, 2s, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoakConfig plan;
    plan.runs = c.runs;
    plan.duration = c.duration;
    const auto left = time_left(plan, c.done, c.elapsed);
    ASSERT_EQ(left.has_value(), c.left.has_value());
    if (left) {
      EXPECT_NEAR(std::chrono::duration<double>(*left).count(),
                  std::chrono::duration<double>(*c.left).count(), 1e-6);
    }
  }
  SoakConfig endless;
  endless.runs = ~std::size_t{0};
  // The pace alone gives about 3.7e18 s, which time_left cuts to its cap of 100 years before
  // converting to the clock's integer.
  EXPECT_GT(*time_left(endless, 10, 2s), 24h * 365);
}

TEST(HookTimingOfRun, IsSpreadOverTheRangeAndFixedBySeedAndNumber) {
  const HookTimingRange range{20, 29};
  std::set<int> seen;
  for (std::size_t number = 1; number <= 200; ++number) {
    const int delay = hook_timing_of_run(range, 7, number);
    EXPECT_GE(delay, 20);
    EXPECT_LE(delay, 29);
    EXPECT_EQ(delay, hook_timing_of_run(range, 7, number));
    seen.insert(delay);
  }
  // The range includes both ends, so 20 to 29 holds ten values, and 200 draws have to reach each.
  EXPECT_EQ(seen.size(), 10u);
  std::size_t same = 0;
  for (std::size_t number = 1; number <= 200; ++number) {
    same += hook_timing_of_run(range, 7, number) == hook_timing_of_run(range, 8, number);
  }
  // Unrelated draws from ten values agree about one time in ten, or 20 in 200, so 60 leaves ample
  // slack.
  EXPECT_LT(same, 60u) << "another seed should give other delays";
  // A range of one value has width 1, and any remainder by 1 is 0, which leaves the minimum.
  EXPECT_EQ(hook_timing_of_run({5, 5}, 1, 1), 5);
  EXPECT_LE(hook_timing_of_run({0, 60000}, ~0ull, ~std::size_t{0}), 60000);
}

TEST(RunSoak, GivesEachRunTheDelayOfItsNumber) {
  SoakConfig plan;
  plan.runs = 20;
  plan.jobs = 4;
  plan.hook_range = HookTimingRange{0, 100};
  plan.seed = 99;
  const SoakResult result = run_soak(plan, instant_runs(), {});
  for (const FinishedRun& record : result.records) {
    // Whichever worker takes a run, its delay depends only on the range, seed and number, so it
    // can be worked out again here.
    EXPECT_EQ(record.hook_timing_ms, hook_timing_of_run(*plan.hook_range, 99, record.number));
  }
}

}  // namespace
}  // namespace soak
