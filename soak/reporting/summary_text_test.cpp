/*
 * Pins the wording of the soak's text by building reports in memory and comparing the result,
 * often whole, with literal strings. Two builders supply most reports: one soak with a range of
 * pauses and one with a portfolio, which tests then alter for their case. The summaries use the
 * overload that works out its figures from the records, so the expected rates, intervals and bands
 * exercise that arithmetic as well. The same reports also go through json_document and
 * exit_status, to hold the text, the JSON and the exit code together. Paths are plain text here;
 * no test opens them.
 */
#include "soak/reporting/summary_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "soak/reporting/exit_status.h"
#include "soak/reporting/json_document.h"
#include "soak/testing/finished_runs.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

using fixture::finished_run;

// Four runs with pauses: two pass, one delivers twice, one breaks.
SoakReport swept_report() {
  // Tests index into these records and saved outputs and rely on their order: records[1] and
  // saved[0] are the double delivery, records[3] is the broken run.
  SoakReport report;
  report.config.exe = "/build/tests/stream_hook_race";
  report.config.cli = CliIdentity{"/opt/vesk/bin/vesk", "9f86d081884c7d65"};
  report.config.jobs = 2;
  report.config.hook_range = HookTimingRange{0, 50};
  report.config.seed = 12345;
  report.config.settle = 300ms;
  // The pauses 41, 5, 15 and 12 ms are out of order on purpose for the bands: 12 and 15 share
  // 10-19 ms, and nothing falls in 20-39 ms. The times sort to 0.5, 0.6, 0.7 and 0.8 s, which
  // gives a median of 0.65 s.
  report.records = {
      finished_run(1, Outcome::Passed, 0.6, 41), finished_run(2, Outcome::DeliveredTwice, 0.5, 5),
      finished_run(3, Outcome::Passed, 0.8, 15), finished_run(4, Outcome::Broke, 0.7, 12)};
  // Replaces what the fixture filled in: a run that timed out has its own detail and no exit code,
  // which the JSON must show as null.
  report.records[3].detail = "timed out after 60 s";
  report.records[3].exit_code = std::nullopt;
  // Printed as "1.3 s", so the rounding to one decimal shows.
  report.elapsed_seconds = 1.34;
  report.saved = {{Outcome::DeliveredTwice, 2, "/tmp/race_soak_1/run2_delivered_twice.txt"},
                  {Outcome::Broke, 4, "/tmp/race_soak_1/run4_broke.txt"}};
  return report;
}

// Compares the whole summary, so a changed word, width or order of sections fails here. The
// percentiles interpolate between the sorted times: p90 lies 0.9 * 3 = 2.7 steps along, at 0.7 +
// 0.7 * 0.1 = 0.770 s, and p99 lies 2.97 steps along, at 0.797 s.
TEST(SummaryText, ListsKindsRateWallTimesSavedOutputsAndBands) {
  SoakReport report = swept_report();
  // Lies inside the sequence of 1.39 % to 98.61 %, so four runs cannot settle it and the text ends
  // in "not settled" and "fail".
  report.config.max_failure_rate = 0.5;
  // The bands 20-29 ms and 30-39 ms have no runs and so no row. In the bands 0-9 and 10-19 ms, one
  // failure of 1 and one of 2 give intervals as wide as so few runs deserve.
  EXPECT_EQ(summary_text(report),
            "\n"
            "runs: 4 in 1.3 s, 2 at a time\n"
            "CLI under test: /opt/vesk/bin/vesk (sha256 9f86d081884c7d65)\n"
            "pause between send and hook check: 0 to 50 ms, seed 12345\n"
            "settle window after the token is seen: 300 ms\n"
            "passed: 2\n"
            "failed: 2\n"
            "  delivered twice:             1\n"
            "  never delivered:             0\n"
            "  a CLI step failed:           0\n"
            "  the run broke or timed out:  1\n"
            "failure rate: 50.00 % (2 of 4), 95 % Wilson interval 15.00 % to 85.00 %\n"
            "wall time per run: median 0.650 s, p90 0.770 s, p99 0.797 s\n"
            "output of the first failing run of each kind:\n"
            "  delivered twice (run 2): /tmp/race_soak_1/run2_delivered_twice.txt\n"
            "  the run broke or timed out (run 4): /tmp/race_soak_1/run4_broke.txt\n"
            "what to do next:\n"
            "  delivered twice: both outputs are in the saved file; a claim that looks at the "
            "message and then marks it is the usual cause; replay it with race_soak --replay "
            "/tmp/race_soak_1/run2_delivered_twice.txt\n"
            "  the run broke or timed out: the race executable itself did not end as it should; "
            "the saved file holds its whole output; look at the machine's load and at --timeout "
            "before the CLI\n"
            "failure rate by pause between send and hook check (seed 12345):\n"
            "          pause   runs  failed      rate  95 % interval\n"
            "         0-9 ms      1       1  100.00 %  20.65 % to 100.00 %\n"
            "       10-19 ms      2       1   50.00 %  9.45 % to 90.55 %\n"
            "       40-49 ms      1       0    0.00 %  0.00 % to 79.35 %\n"
            "95 % confidence sequence (holds however often the soak looks): 1.39 % to 98.61 %\n"
            "not settled: the allowed 50.00 % lies within the sequence, so more runs are needed: "
            "fail\n");
}

// Covers an interrupted soak without failures: the bound and the reach line appear, while the
// saved outputs, the advice and the bands are absent.
TEST(SummaryText, GivesTheUpperBoundWhenNothingFailed) {
  SoakReport report;
  report.config.jobs = 2;
  for (std::size_t i = 1; i <= 200; ++i) {
    // No pause is passed, so the summary has no table of bands and ends with the verdict.
    report.records.push_back(finished_run(i, Outcome::Passed, 0.6));
  }
  report.elapsed_seconds = 61.04;
  // Above both upper bounds, 1.88 % for the Wilson interval and 1.86 % for the sequence, so the
  // verdict is a pass although the soak was cut short.
  report.config.max_failure_rate = 0.02;
  report.stop_signal = SIGINT;
  // The two cancelled runs are named in the first line but are not part of the 200 that the rate
  // rests on.
  report.cancelled = 2;
  EXPECT_EQ(summary_text(report),
            "\n"
            "interrupted by SIGINT; 2 runs under way were stopped and not counted\n"
            "runs: 200 in 61.0 s, 2 at a time\n"
            "CLI under test: the one built into the race executable (--cli names it)\n"
            "pause between send and hook check: 50 ms (the race's default)\n"
            "settle window after the token is seen: 0 ms\n"
            "passed: 200\n"
            "failed: 0\n"
            "  delivered twice:             0\n"
            "  never delivered:             0\n"
            "  a CLI step failed:           0\n"
            "  the run broke or timed out:  0\n"
            "failure rate: 0.00 % (0 of 200), 95 % Wilson interval 0.00 % to 1.88 %\n"
            "no run failed: the failure rate is at most 1.88 % (95 % confidence)\n"
            "reach: the race's default pause of 50 ms after send, no perturbation\n"
            "wall time per run: median 0.600 s, p90 0.600 s, p99 0.600 s\n"
            "95 % confidence sequence (holds however often the soak looks): 0.00 % to 1.86 %\n"
            "the failure rate is at most the allowed 2.00 %: pass\n");
}

TEST(SummaryText, KeepsALineWholeHoweverLongItsFigures) {
  SoakReport report;
  // With three decimals, -1e300 takes over 300 characters, and the line holds it three times. Text
  // of that length shows whether formatted_text cuts its result at some fixed size.
  report.records = {finished_run(1, Outcome::Passed, -1e300)};
  const std::string text = summary_text(report);
  const std::size_t start = text.find("wall time per run: median -1");
  // An ASSERT, since the substr below would throw if the line were not found.
  ASSERT_NE(start, std::string::npos) << text;
  const std::size_t end = text.find('\n', start);
  const std::string line = text.substr(start, end - start);
  EXPECT_GT(line.size(), 300u);
  // The unit closes the pattern, so finding it at the end shows that the tail was kept as well.
  EXPECT_TRUE(line.ends_with(" s")) << line;
}

TEST(SummaryText, BandsOffsetsBelowZeroAndNamesThePerturbation) {
  SoakReport report;
  report.config.jobs = 2;
  // The third member selects offsets from the start of send; the ranges with two members elsewhere
  // in these tests are read as pauses.
  report.config.hook_range = HookTimingRange{-20, 9, HookTiming::Offset};
  report.config.seed = 7;
  report.config.perturbation =
      "fs: up to 2 ms before rename, renameat, open, openat, unlink, write";
  report.elapsed_seconds = 2;
  // -1 and -10 share a band; 0 starts the next: rounding toward zero would merge -9..9.
  const std::pair<int, Outcome> runs[] = {{-20, Outcome::Passed},         {-11, Outcome::Passed},
                                          {-10, Outcome::DeliveredTwice}, {-1, Outcome::Passed},
                                          {0, Outcome::DeliveredTwice},   {9, Outcome::Passed}};
  for (const auto& [offset, outcome] : runs) {
    // The argument is worked out before the run is added, so the numbers go from 1 to 6.
    report.records.push_back(finished_run(report.records.size() + 1, outcome, 0.5, offset));
    // Set on each run as well as on the range, because the JSON decides by run whether the value
    // belongs under hook_offset_ms or hook_delay_ms.
    report.records.back().hook_timing = HookTiming::Offset;
  }
  const std::string text = summary_text(report);
  EXPECT_NE(text.find("runs: 6 in 2.0 s, 2 at a time\n"
                      "CLI under test: the one built into the race executable (--cli names it)\n"
                      "hook check offset from the start of send: -20 to 9 ms, seed 7\n"
                      "perturbation: fs: up to 2 ms before rename, renameat, open, openat, "
                      "unlink, write\n"
                      "settle window after the token is seen: 0 ms\n"),
            std::string::npos)
      << text;
  // The table ends the text because no maximum rate is set and so no verdict follows. The double
  // dot keeps negative bounds readable, and each of the three bands holds two runs.
  EXPECT_TRUE(
      text.ends_with("failure rate by hook check offset from the start of send (seed 7):\n"
                     "         offset   runs  failed      rate  95 % interval\n"
                     "    -20..-11 ms      2       0    0.00 %  0.00 % to 65.76 %\n"
                     "     -10..-1 ms      2       1   50.00 %  9.45 % to 90.55 %\n"
                     "        0..9 ms      2       1   50.00 %  9.45 % to 90.55 %\n"))
      << text;
  const nlohmann::json document = nlohmann::json::parse(json_document(report));
  // The range appears under one of two keys and the other is null, so a reader of the JSON can
  // tell offsets from pauses. The bands keep the key hook_delay_bands in both cases.
  EXPECT_EQ(document["hook_delay"], nullptr);
  EXPECT_EQ(document["hook_offset"], (nlohmann::json{{"min_ms", -20}, {"max_ms", 9}}));
  EXPECT_EQ(document["perturbation"], report.config.perturbation);
  EXPECT_EQ(document["hook_delay_bands"][0]["from_ms"], -20);
  EXPECT_EQ(document["runs"][2]["hook_offset_ms"], -10);
  EXPECT_EQ(document["runs"][2]["hook_delay_ms"], nullptr);
}

TEST(ReachText, StatesTheTimingsAndPerturbationThatWereCovered) {
  // A missing range stands for the race's default pause, and an empty perturbation for none.
  struct Case {
    std::optional<HookTimingRange> timings;
    const char* perturbation;
    const char* line;
  };
  // One case for each branch of the timing in reach_text: the default, a range of pauses and a
  // range of offsets.
  const Case cases[] = {
      {std::nullopt, "", "reach: the race's default pause of 50 ms after send, no perturbation\n"},
      {HookTimingRange{0, 40}, "cpu: 2 busy threads at random niceness 0 to 10",
       "reach: pauses of 0 to 40 ms after send, perturbation cpu: 2 busy threads at random "
       "niceness 0 to 10\n"},
      {HookTimingRange{-100, 40, HookTiming::Offset},
       "fs: up to 2 ms before rename, renameat, open, openat, unlink, write",
       "reach: hook checks -100 to 40 ms from the start of send, perturbation fs: up to 2 ms "
       "before rename, renameat, open, openat, unlink, write\n"},
  };
  for (const Case& c : cases) {
    SoakReport report;
    report.config.hook_range = c.timings;
    report.config.perturbation = c.perturbation;
    EXPECT_EQ(reach_text(report), c.line);
  }
  // The fs perturbation's line tells the calls it delayed.
  SoakReport report;
  report.config.perturbation =
      "fs: up to 2 ms before rename, renameat, open, openat, unlink, write";
  // The table has to exist before a count can be set. One count is then filled in, so the commands
  // without a delayed call must read "none" instead of being dropped.
  report.delayed_calls.emplace();
  report.delayed_calls->at(perturb::CliCommand::HookCheck, perturb::CallKind::Rename) = 7;
  EXPECT_EQ(reach_text(report),
            "reach: the race's default pause of 50 ms after send, perturbation fs: up to 2 ms "
            "before rename, renameat, open, openat, unlink, write; calls it delayed: listener "
            "none; send none; hook-check rename 7; stop none\n");
}

TEST(SummaryText, SaysWhenTheRateWasSettledAndWhichWay) {
  // The sequences were worked out apart from this code, from the Beta(0.2, 5) mixture.
  struct Case {
    std::size_t passed;
    std::size_t failed;
    double limit;
    std::size_t early_verdict_after;
    const char* ending;
  };
  // The limits sit just outside the sequences: 5 % is above 4.09 %, a pass, and 1 % is below 4.17
  // %, a fail. The further runs are the total less the settling point: 86 - 70 = 16 and 48 - 33 =
  // 15.
  const Case cases[] = {
      {86, 0, 0.05, 70,
       "95 % confidence sequence (holds however often the soak looks): 0.00 % to 4.09 %\n"
       "settled after 70 runs (in start order); 16 more were already running and are counted in "
       "the final figures\n"
       "the failure rate is at most the allowed 5.00 %: pass\n"},
      {40, 8, 0.01, 33,
       "95 % confidence sequence (holds however often the soak looks): 4.17 % to 38.59 %\n"
       "settled after 33 runs (in start order); 15 more were already running and are counted in "
       "the final figures\n"
       "the failure rate is above the allowed 1.00 %: fail\n"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since both cases go through the same checks.
    SCOPED_TRACE(c.ending);
    SoakReport report;
    for (std::size_t i = 0; i < c.passed + c.failed; ++i) {
      // Spreads the failures evenly: each sixth run fails until c.failed are used up. For 8
      // failures these are i = 5, 11, ... 47, the last being the 48th run. With c.failed at 0 the
      // second test is never true, and all runs pass.
      report.records.push_back(finished_run(
          i + 1, i % 6 == 5 && i / 6 < c.failed ? Outcome::DeliveredTwice : Outcome::Passed, 0.6));
    }
    report.config.max_failure_rate = c.limit;
    report.early_verdict_after = c.early_verdict_after;
    const std::string text = summary_text(report);
    // Only the ending is compared; the sections above it have their own tests.
    EXPECT_TRUE(text.ends_with(c.ending)) << text;
  }
}

// Five runs drawn from a portfolio whose fs delays were left out: three as CI runs them, two
// overlapping the send, of which one delivered twice.
SoakReport portfolio_report() {
  // One failure among the hunting runs and none among those run as CI does, so the two groups lead
  // to different verdicts under the same limit.
  SoakReport report;
  report.config.exe = "/build/tests/stream_hook_race";
  report.config.jobs = 4;
  report.config.seed = 7;
  report.config.settle = 300ms;
  report.elapsed_seconds = 2.0;
  // The two texts are the reasons for leaving out the fs and the scheduled strategies. The summary
  // must show them in place of a share, and as neither strategy has runs, neither gets a row in
  // the table.
  report.config.portfolio = default_portfolio("preloading needs Linux", "scheduling needs Linux");
  report.records = {finished_run(1, Outcome::Passed, 0.6), finished_run(2, Outcome::Passed, 0.6),
                    finished_run(3, Outcome::Passed, 0.6),
                    finished_run(4, Outcome::DeliveredTwice, 0.6, -12),
                    finished_run(5, Outcome::Passed, 0.6, 30)};
  // The index decides the strategy: runs 1 to 3 are AsCi, runs 4 and 5 Overlap. Only the last two
  // were given an offset, so the table of bands counts two runs, not five.
  for (std::size_t i = 0; i < report.records.size(); ++i) {
    report.records[i].strategy = i < 3 ? Strategy::AsCi : Strategy::Overlap;
    report.records[i].hook_timing = HookTiming::Offset;
  }
  report.saved = {{Outcome::DeliveredTwice, 4, "/tmp/out/run4_delivered_twice.txt"}};
  return report;
}

// The failure belongs to a hunting run, so the verdict is a fail before the rate is looked at. By
// rate alone, 0 of 3 would leave 50 % unsettled within 0.00 % to 64.37 %.
TEST(SummaryText, GivesEachStrategyItsFiguresAndFailsOnAHuntingFailureAtAnyRate) {
  SoakReport report = portfolio_report();
  report.config.max_failure_rate = 0.5;
  // The strategies' rows add up to the "all" row, 3 + 2 = 5 runs. The seed stands in the heading
  // of the strategies and again above the bands.
  EXPECT_EQ(summary_text(report),
            "\n"
            "runs: 5 in 2.0 s, 4 at a time\n"
            "CLI under test: the one built into the race executable (--cli names it)\n"
            "strategies, one drawn for each run (seed 7):\n"
            "  as CI runs it: 25 % of runs, the race's default pause of 50 ms after send, no "
            "perturbation\n"
            "  overlap: 75 % of runs, hook checks -50 to 50 ms from the start of send\n"
            "  overlap with fs delays: left out: preloading needs Linux\n"
            "  overlap with scheduled file calls: left out: scheduling needs Linux\n"
            "settle window after the token is seen: 300 ms\n"
            "failure rate by strategy:\n"
            "                           strategy   runs  failed      rate  95 % interval\n"
            "                      as CI runs it      3       0    0.00 %  0.00 % to 56.15 %\n"
            "                            overlap      2       1   50.00 %  9.45 % to 90.55 %\n"
            "                                all      5       1   20.00 %  3.62 % to 62.45 %\n"
            "passed: 4\n"
            "failed: 1\n"
            "  delivered twice:             1\n"
            "  never delivered:             0\n"
            "  a CLI step failed:           0\n"
            "  the run broke or timed out:  0\n"
            "failure rate: 20.00 % (1 of 5), 95 % Wilson interval 3.62 % to 62.45 %\n"
            "wall time per run: median 0.600 s, p90 0.600 s, p99 0.600 s\n"
            "output of the first failing run of each kind:\n"
            "  delivered twice (run 4): /tmp/out/run4_delivered_twice.txt\n"
            "what to do next:\n"
            "  delivered twice: both outputs are in the saved file; a claim that looks at the "
            "message and then marks it is the usual cause; replay it with race_soak --replay "
            "/tmp/out/run4_delivered_twice.txt\n"
            "failure rate by hook check offset from the start of send (seed 7):\n"
            "         offset   runs  failed      rate  95 % interval\n"
            "    -20..-11 ms      1       1  100.00 %  20.65 % to 100.00 %\n"
            "      30..39 ms      1       0    0.00 %  0.00 % to 79.35 %\n"
            "the allowed rate judges the 3 runs made as CI runs them; a failure under a hunting "
            "strategy fails the soak at any rate\n"
            "95 % confidence sequence (holds however often the soak looks): 0.00 % to 64.37 %\n"
            "a run under a hunting strategy failed: fail\n");
  // A maximum that allows every rate passes a failure as CI runs it, never one while hunting.
  report.config.max_failure_rate = 1.0;
  // Even a limit of 100 % does not excuse a failure under a hunting strategy.
  EXPECT_EQ(exit_status(report), 1);
  // Trades the strategies of runs 1 and 4, so the failure now counts as run the way CI does and
  // the hunting runs have all passed. One failure of 3 is within 100 %, and the status becomes 0.
  std::swap(report.records[0].strategy, report.records[3].strategy);
  EXPECT_EQ(exit_status(report), 0);
  // Without a limit a single failure is enough for status 1, whatever its strategy.
  report.config.max_failure_rate.reset();
  EXPECT_EQ(exit_status(report), 1);
}

TEST(StartText, NamesTheRunsTheExecutableAndTheSeed) {
  SoakReport report = swept_report();
  // swept_report leaves the number of runs unset, so the first check needs one.
  report.config.runs = 200;
  report.config.jobs = 2;
  EXPECT_EQ(start_text(report),
            "race_soak: 200 runs of /build/tests/stream_hook_race, 2 at a time\n"
            "CLI under test: /opt/vesk/bin/vesk (sha256 9f86d081884c7d65)\n"
            "pause between send and hook check: 0 to 50 ms, seed 12345\n"
            "settle window after the token is seen: 300 ms\n");
  // The seed is still in the config, but with no range of pauses nothing is drawn from it, and the
  // text must not mention it.
  report.config.hook_range.reset();
  report.config.runs.reset();
  report.config.until_fail = true;
  // All parts of the opening sentence are now in play except the count: until_fail and the
  // duration follow the bare word "runs".
  report.config.duration = 90min;
  EXPECT_EQ(start_text(report),
            "race_soak: runs until the first failure for at most 1h30m of "
            "/build/tests/stream_hook_race, 2 at a time\n"
            "CLI under test: /opt/vesk/bin/vesk (sha256 9f86d081884c7d65)\n"
            "pause between send and hook check: 50 ms (the race's default)\n"
            "settle window after the token is seen: 300 ms\n");
}

// Checks both ends of the same soak: start_text can say only how far the jobs may rise,
// summary_text says where they ended.
TEST(SummaryText, TellsTheRunsAtOnceTheSoakSettledOn) {
  struct Case {
    std::optional<std::size_t> most;
    std::optional<std::size_t> settled;
    std::optional<std::size_t> highest;
    const char* start_line;
    const char* runs_line;
  };
  // In order: pinned jobs; a soak that never left 32; one that tried 256 and went back to 128; and
  // one that ended at the highest number it tried, where "tried" would add nothing.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, ", 32 at a time\n",
       "runs: 4 in 1.3 s, 32 at a time\n"},
      {2000, 32, 32, ", 32 at a time to start, more while the throughput rises (at most 2000)\n",
       "runs: 4 in 1.3 s, 32 at a time\n"},
      {2000, 128, 256, ", 32 at a time to start, more while the throughput rises (at most 2000)\n",
       "runs: 4 in 1.3 s, 128 at a time, settled on from 32 (256 tried)\n"},
      {100, 100, 100, ", 32 at a time to start, more while the throughput rises (at most 100)\n",
       "runs: 4 in 1.3 s, 100 at a time, settled on from 32\n"},
  };
  for (const Case& c : cases) {
    SoakReport report = swept_report();
    report.config.jobs = 32;
    report.config.most_jobs = c.most;
    report.settled_jobs = c.settled;
    report.highest_jobs = c.highest;
    // Searches for one line only, since the rest of the text is the same in each case and is
    // checked elsewhere.
    EXPECT_NE(start_text(report).find(c.start_line), std::string::npos) << start_text(report);
    EXPECT_NE(summary_text(report).find(c.runs_line), std::string::npos) << summary_text(report);
  }
}

TEST(ProgressText, ShowsRunsFailuresRateAndTimeLeft) {
  struct Case {
    Progress progress;
    std::optional<std::size_t> runs;
    const char* text;
  };
  // The first case has no finished run and so no rate, which would be 0 / 0. In the second, 2 of
  // 37 is 5.41 %. The third has no target, so no "/200", and its 7400 s left, 2 h 3 min 20 s, read
  // "2h03m" with the seconds dropped.
  const Case cases[] = {
      {{0, 0, 0s, std::nullopt}, 200, "runs: 0/200, failed: 0, elapsed 0s"},
      {{37, 2, 12s, 53s}, 200, "runs: 37/200, failed: 2 (5.41 %), elapsed 12s, about 53s left"},
      {{900, 0, 610s, 7400s},
       std::nullopt,
       "runs: 900, failed: 0 (0.00 %), elapsed 10m10s, about 2h03m left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(progress_text(c.progress, c.runs), c.text);
  }
}

TEST(FailureLine, NamesTheRunItsKindAndItsFile) {
  const SoakReport report = swept_report();
  // The detail "stream_count=2 hook_count=0" is not set in this file's builders; it comes from the
  // finished_run fixture.
  EXPECT_EQ(failure_line(report.records[1], report.saved[0]),
            "run 2: delivered twice: stream_count=2 hook_count=0\n"
            "  output saved to /tmp/race_soak_1/run2_delivered_twice.txt\n");
  // With no saved output the text is one line, and the detail is the one swept_report put in
  // place.
  EXPECT_EQ(failure_line(report.records[3], std::nullopt),
            "run 4: the run broke or timed out: timed out after 60 s\n");
}

TEST(JsonDocument, CarriesTheSummaryAndEveryRun) {
  // Parsing first makes the checks independent of the order of keys and of white space, and shows
  // that the document is valid JSON.
  const nlohmann::json document = nlohmann::json::parse(json_document(swept_report()));
  EXPECT_EQ(document["exe"], "/build/tests/stream_hook_race");
  EXPECT_EQ(document["seed"], 12345);
  EXPECT_EQ(document["hook_delay"], (nlohmann::json{{"min_ms", 0}, {"max_ms", 50}}));
  EXPECT_EQ(document["total_runs"], 4);
  EXPECT_EQ(document["passed"], 2);
  EXPECT_EQ(document["failed"], 2);
  // Kinds that did not occur are present with 0, so a reader need not handle missing keys.
  EXPECT_EQ(
      document["failures"],
      (nlohmann::json{
          {"delivered_twice", 1}, {"never_delivered", 0}, {"cli_step_failed", 0}, {"broke", 1}}));
  EXPECT_EQ(document["failure_rate"], 0.5);
  // The tolerance matches the four decimals written here; the exact ends of the interval have
  // more.
  EXPECT_NEAR(document["interval_95"]["lower"].get<double>(), 0.1500, 5e-5);
  EXPECT_NEAR(document["interval_95"]["upper"].get<double>(), 0.8500, 5e-5);
  // The median is the mean of 0.6 and 0.7, which floating point may not give exactly, so it is
  // compared with a tolerance.
  EXPECT_NEAR(document["wall_seconds"]["median"].get<double>(), 0.65, 1e-9);
  // Two failed runs and no limit on the rate give status 1, the same rule that the portfolio test
  // checks through exit_status.
  EXPECT_EQ(document["exit_status"], 1);
  EXPECT_EQ(document["interrupted_by"], nullptr);
  ASSERT_EQ(document["saved_outputs"].size(), 2u);
  EXPECT_EQ(
      document["saved_outputs"][1],
      (nlohmann::json{{"kind", "broke"}, {"run", 4}, {"file", "/tmp/race_soak_1/run4_broke.txt"}}));
  ASSERT_EQ(document["hook_delay_bands"].size(), 3u);
  // Index 1 is the second band that has runs, 10-19 ms. The bound to_ms is inclusive: 19, not 20.
  EXPECT_EQ(document["hook_delay_bands"][1]["from_ms"], 10);
  EXPECT_EQ(document["hook_delay_bands"][1]["to_ms"], 19);
  EXPECT_EQ(document["hook_delay_bands"][1]["runs"], 2);
  EXPECT_EQ(document["hook_delay_bands"][1]["failed"], 1);
  ASSERT_EQ(document["runs"].size(), 4u);
  // Compares the whole object, so a key added to a run fails here too. Values that do not apply
  // are null and not left out: the exit code of a run that timed out, the offset of a run with a
  // pause, and the strategy outside a portfolio.
  EXPECT_EQ(document["runs"][3], (nlohmann::json{{"run", 4},
                                                 {"outcome", "broke"},
                                                 {"detail", "timed out after 60 s"},
                                                 {"seconds", 0.7},
                                                 {"exit_code", nullptr},
                                                 {"hook_delay_ms", 12},
                                                 {"hook_offset_ms", nullptr},
                                                 {"strategy", nullptr}}));
  EXPECT_EQ(document["hook_offset"], nullptr);
  // The config holds an empty string for no perturbation; the JSON must turn that into null.
  EXPECT_EQ(document["perturbation"], nullptr);
}

}  // namespace
}  // namespace soak
