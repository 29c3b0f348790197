/*
 * Checks merging on made-up reports, with no race executable involved. One builder yields reports
 * that can be merged with each other when their seeds differ, and each test then changes what it
 * is about. The tests cover the combined figures, the new run numbers, each reason for refusal
 * with its exact message, the sums of delayed calls and the rule that a soak counts once. Expected
 * messages are written out in full, so a change of wording in the merge has to be made here too.
 */
#include "soak/reporting/merge.h"

#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "soak/reporting/json_document.h"
#include "soak/testing/soak_ids.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

// `runs` runs with pauses from 0 to 59 ms, of which every `nth` delivers twice.
SoakReport swept(std::size_t runs, std::size_t nth, std::uint64_t seed) {
  // The seed sets the soak's id, so two reports merged in a test need different seeds or they are
  // refused as the same soak. `nth` must not be 0, as it divides the run number.
  SoakReport report;
  report.soak_ids = {fixture::soak_id(seed)};
  report.config.exe = "/ci/job" + std::to_string(seed) + "/stream_hook_race";
  report.config.jobs = 16;
  report.config.hook_range = HookTimingRange{0, 59};
  report.config.seed = seed;
  report.config.settle = 300ms;
  report.config.max_failure_rate = 0.2;
  // The same programs, kept at different paths on each machine.
  report.config.exe_sha256 = "e3b0c442";
  // The path changes with the seed while the digest stays the same, so a successful merge also
  // shows that paths are not compared.
  report.config.cli = CliIdentity{"/ci/job" + std::to_string(seed) + "/vesk", "ba7816bf"};
  for (std::size_t i = 1; i <= runs; ++i) {
    FinishedRun run;
    run.number = i;
    // With 50 runs and an `nth` of 7, the runs 7, 14 and so on up to 49 fail, which is 7 of them.
    run.outcome = i % nth == 0 ? Outcome::DeliveredTwice : Outcome::Passed;
    // 7 and 60 have no common factor, so any 60 runs in a row visit each value from 0 to 59 once.
    // With seed 1, run 1 gets 8 ms and run 2 gets 15 ms.
    run.hook_timing_ms = static_cast<int>((i * 7 + seed) % 60);
    // Cycles through ten durations from 0.5 to 1.4 seconds, so that sums over different runs can
    // differ.
    run.seconds = 0.5 + static_cast<double>(i % 10) / 10;
    report.records.push_back(run);
  }
  return report;
}

TEST(MergeSoaks, GivesTheFiguresOfAllTheRunsTogether) {
  const SoakReport first = swept(50, 7, 1);
  const SoakReport second = swept(70, 9, 2);
  // The expected result is put together by hand: the first report with the second's records behind
  // its own. Those keep their old numbers from 1 to 70, so the test compares chosen figures and
  // not the whole documents.
  SoakReport together = first;
  together.records.insert(together.records.end(), second.records.begin(), second.records.end());

  const auto merged = merge_soaks({{"a.json", first}, {"b.json", second}});
  ASSERT_TRUE(merged.has_value());
  const SoakReport& report = *merged;
  ASSERT_EQ(report.records.size(), 120u);
  // Index 49 is the last run of the first soak and index 50 the first of the second, so these two
  // lines check the numbering across the seam.
  EXPECT_EQ(report.records[49].number, 50u);
  EXPECT_EQ(report.records[50].number, 51u);
  ASSERT_EQ(report.sources.size(), 2u);
  EXPECT_EQ(report.sources[1].name, "b.json");
  EXPECT_EQ(report.sources[1].runs, 70u);
  // The seed is present because the reports have a hook range; without a range or a portfolio the
  // merge would record none.
  EXPECT_EQ(report.sources[1].seed, 2u);

  const nlohmann::json ours = nlohmann::json::parse(json_document(report));
  const nlohmann::json all = nlohmann::json::parse(json_document(together));
  for (const char* figure : {"total_runs", "passed", "failed", "failures", "failure_rate",
                             "interval_95", "sequence_95", "wall_seconds", "hook_delay_bands",
                             "exit_status", "settle_ms", "hook_delay", "max_failure_rate"}) {
    // Names the figure in the output when one of the comparisons in the loop fails.
    SCOPED_TRACE(figure);
    EXPECT_EQ(ours[figure], all[figure]);
  }
  // Fixed values back up the comparison above: 50 and 70 runs make 120, and the second soak begins
  // at run 51.
  EXPECT_EQ(ours["total_runs"], 120);
  EXPECT_EQ(ours["merged_from"][1]["first_run"], 51);
  // A merged report has no single seed or job count, and the document shows that as null instead
  // of a default number.
  EXPECT_EQ(ours["seed"], nullptr);
  EXPECT_EQ(ours["jobs"], nullptr);
}

TEST(MergeSoaks, RenumbersTheSavedOutputsWithTheirRuns) {
  SoakReport first = swept(5, 2, 1);
  SoakReport second = swept(5, 2, 2);
  // Run 2 is one that fails when every second run does, so the saved output fits its record.
  second.saved = {{Outcome::DeliveredTwice, 2, "/ci/job2/run2_delivered_twice.txt"}};
  const auto merged = merge_soaks({{"a.json", first}, {"b.json", second}});
  ASSERT_TRUE(merged.has_value());
  const SoakReport& report = *merged;
  ASSERT_EQ(report.saved.size(), 1u);
  // The first soak has 5 runs, so run 2 of the second becomes 7. The file name still says run2,
  // because the merge renames nothing.
  EXPECT_EQ(report.saved[0].run, 7u);
  EXPECT_EQ(report.saved[0].file, "/ci/job2/run2_delivered_twice.txt");
}

TEST(MergeSoaks, RefusesSoaksThatAnswerDifferentQuestions) {
  // Each case changes the second report only, through a function that captures nothing and so fits
  // a plain function pointer. The messages put the changed value first, then "against" and the
  // value of a.json.
  struct Case {
    const char* name;
    void (*change)(SoakReport&);
    const char* message;
  };
  const Case cases[] = {
      {"the race's own pause", [](SoakReport& r) { r.config.hook_range.reset(); },
       "cannot merge b.json with a.json: their hook check timings differ (the race's default "
       "pause of 50 ms against pauses of 0 to 59 ms)"},
      {"another range",
       [](SoakReport& r) {
         r.config.hook_range = HookTimingRange{0, 99};
       },
       "cannot merge b.json with a.json: their hook check timings differ (pauses of 0 to 99 ms "
       "against pauses of 0 to 59 ms)"},
      {"offsets over the same numbers",
       [](SoakReport& r) {
         // The numbers equal those of the other report, so only the kind of timing can cause the
         // refusal.
         r.config.hook_range = HookTimingRange{0, 59, HookTiming::Offset};
       },
       "cannot merge b.json with a.json: their hook check timings differ (offsets of 0 to 59 ms "
       "from the start of send against pauses of 0 to 59 ms)"},
      {"perturbed", [](SoakReport& r) { r.config.perturbation = "cpu: 2 busy threads"; },
       "cannot merge b.json with a.json: their perturbations differ (cpu: 2 busy threads "
       "against none)"},
      {"a portfolio",
       [](SoakReport& r) {
         // Dropping the range makes the hook timings differ as well. The message still has to name
         // the portfolios, because that setting is compared first.
         r.config.hook_range.reset();
         // The second argument is a reason to leave out the scheduled strategy. The expected text
         // then gives 50 % to the overlap with fs delays, where the next case, with no reason,
         // shows 25 % for each of four.
         r.config.portfolio = default_portfolio("", "no user notification");
       },
       "cannot merge b.json with a.json: their portfolios differ (as CI runs it 25 %, overlap "
       "25 %, overlap with fs delays 50 %, overlap with scheduled file calls left out against "
       "none)"},
      {"a portfolio with the scheduler",
       [](SoakReport& r) {
         r.config.hook_range.reset();
         r.config.portfolio = default_portfolio("", "");
       },
       "cannot merge b.json with a.json: their portfolios differ (as CI runs it 25 %, overlap "
       "25 %, overlap with fs delays 25 %, overlap with scheduled file calls 25 % against "
       "none)"},
      {"another settle window", [](SoakReport& r) { r.config.settle = 0ms; },
       "cannot merge b.json with a.json: their settle windows differ (0 ms against 300 ms)"},
      {"no maximum rate", [](SoakReport& r) { r.config.max_failure_rate.reset(); },
       "cannot merge b.json with a.json: their maximum failure rates differ (none against "
       "20.00 %)"},
      {"another CLI", [](SoakReport& r) { r.config.cli->sha256 = "cdc76e5c"; },
       "cannot merge b.json with a.json: they soaked different CLIs (/ci/job2/vesk sha256 "
       "cdc76e5c against /ci/job1/vesk sha256 ba7816bf)"},
      {"the race's own CLI", [](SoakReport& r) { r.config.cli.reset(); },
       "cannot merge b.json with a.json: they soaked different CLIs (the one built into the race "
       "executable against /ci/job1/vesk sha256 ba7816bf)"},
      {"another race executable", [](SoakReport& r) { r.config.exe_sha256 = "5016d27e"; },
       "cannot merge b.json with a.json: they ran different race executables "
       "(/ci/job2/stream_hook_race sha256 5016d27e against /ci/job1/stream_hook_race sha256 "
       "e3b0c442)"},
      {"interrupted", [](SoakReport& r) { r.stop_signal = SIGINT; },
       "cannot merge b.json: the soak was interrupted, so its runs are not a whole sample"},
      {"not reached", [](SoakReport& r) { r.reach_problem = "no call delayed"; },
       "cannot merge b.json: its runs were not perturbed as it says (no call delayed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for every case, so that one change does not carry over into the next. Seeds 1 and
    // 2 give different ids; with equal ones every case would stop at the check for shared soaks.
    SoakReport other = swept(5, 2, 2);
    c.change(other);
    const auto merged = merge_soaks({{"a.json", swept(5, 2, 1)}, {"b.json", other}});
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.message(), c.message);
  }
  EXPECT_EQ(merge_soaks({}).message(), "nothing to merge");
}

TEST(MergeSoaks, AddsUpTheCallsThePerturbationDelayed) {
  SoakReport a = swept(5, 2, 1);
  SoakReport b = swept(5, 2, 2);
  // Creates the counts, which start at zero, since the report has none by default. Without this
  // the next line would have nothing to write to.
  a.delayed_calls.emplace();
  a.delayed_calls->at(perturb::CliCommand::Listener, perturb::CallKind::Rename) = 3;
  b.delayed_calls.emplace();
  b.delayed_calls->at(perturb::CliCommand::Listener, perturb::CallKind::Rename) = 4;
  // Only the second report has this call, so the test covers a cell filled on one side as well as
  // one filled on both, where 3 and 4 make 7.
  b.delayed_calls->at(perturb::CliCommand::Send, perturb::CallKind::Write) = 1;
  const auto merged = merge_soaks({{"a.json", a}, {"b.json", b}});
  ASSERT_TRUE(merged.has_value());
  const auto& calls = merged->delayed_calls;
  ASSERT_TRUE(calls.has_value());
  EXPECT_EQ(calls->at(perturb::CliCommand::Listener, perturb::CallKind::Rename), 7u);
  EXPECT_EQ(calls->at(perturb::CliCommand::Send, perturb::CallKind::Write), 1u);
}

TEST(MergeSoaks, CountsEachSoakOnce) {
  const SoakReport a = swept(5, 2, 1);
  const SoakReport b = swept(5, 2, 2);
  const SoakReport c = swept(5, 2, 3);
  // The merged report is used again as an input below, which is why its ids are checked first:
  // they have to survive the merge, in the order of the soaks, for a later clash to be found.
  const auto ab = merge_soaks({{"a.json", a}, {"b.json", b}});
  ASSERT_TRUE(ab.has_value());
  EXPECT_EQ(ab->soak_ids, (std::vector<std::string>{fixture::soak_id(1), fixture::soak_id(2)}));
  const std::string twice = ", whose runs would count twice";
  struct Case {
    const char* name;
    std::vector<NamedReport> soaks;
    std::string message;
  };
  // The first case holds one soak under two file names. In the second, b.json does not clash with
  // the first input but with ab.json, so a check against the first input alone would miss it.
  const Case cases[] = {
      {"the same soak twice",
       {{"a.json", a}, {"copy.json", a}},
       "cannot merge copy.json with a.json: both hold the soak " + fixture::soak_id(1) + twice},
      {"a merged soak and one of its own",
       {{"c.json", c}, {"ab.json", *ab}, {"b.json", b}},
       "cannot merge b.json with ab.json: both hold the soak " + fixture::soak_id(2) + twice},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto merged = merge_soaks(k.soaks);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.message(), k.message);
  }
}

}  // namespace
}  // namespace soak
