/*
 * Writes a soak report and its figures as one JSON document, indented and ending in a newline.
 * json_document lays out the top level and calls a helper for each nested part; the totals come
 * from the figures, the settings and the list of runs from the report. The object type is
 * nlohmann's ordered one, so keys appear in the order in which they are written here. Most values
 * that do not apply are written as null under their key, while sched and merged_from are left out
 * altogether.
 */
#include "soak/reporting/json_document.h"

#include <nlohmann/json.hpp>

#include "soak/judging/tally.h"
#include "soak/reporting/exit_status.h"

namespace soak {
namespace {

using Json = nlohmann::ordered_json;

Json interval_json(const Interval& interval) {
  // nlohmann makes an object of a braced list when every element is a pair that starts with a
  // string; otherwise it makes an array. The other literals here depend on this too.
  return {{"lower", interval.lower}, {"upper", interval.upper}};
}

// Takes any std::optional whose value converts to JSON. An empty one becomes null, so its key
// stays in the document.
Json optional_json(const auto& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json failures_json(const Tally& tally) {
  Json failures = Json::object();
  for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
    // by_kind is in kFailureKinds order, so one index serves both. Kinds that did not occur are
    // written with 0.
    failures[std::string(outcome_key(kFailureKinds[i]))] = tally.by_kind[i];
  }
  return failures;
}

Json saved_json(const std::vector<SavedOutput>& saved) {
  Json list = Json::array();
  for (const SavedOutput& output : saved) {
    list.push_back(
        {{"kind", outcome_key(output.kind)}, {"run", output.run}, {"file", output.file.string()}});
  }
  return list;
}

Json bands_json(const std::vector<Band>& bands) {
  Json list = Json::array();
  for (const Band& band : bands) {
    list.push_back({{"from_ms", band.from_ms},
                    {"to_ms", band.to_ms},
                    {"runs", band.runs},
                    {"failed", band.failed},
                    {"interval_95", interval_json(band.interval)}});
  }
  return list;
}

Json runs_json(const std::vector<FinishedRun>& records) {
  Json list = Json::array();
  for (const FinishedRun& record : records) {
    // At most one of the two timing keys below has a value. An offset of -5 gives hook_delay_ms
    // null and hook_offset_ms -5; a pause of 5 gives 5 and null. A run without a chosen timing
    // makes this false, and both are null.
    const bool offset = record.hook_timing_ms && record.hook_timing == HookTiming::Offset;
    list.push_back(
        {{"run", record.number},
         {"outcome", outcome_key(record.outcome)},
         {"detail", record.detail},
         {"seconds", record.seconds},
         {"exit_code", optional_json(record.exit_code)},
         {"hook_delay_ms", offset ? Json(nullptr) : optional_json(record.hook_timing_ms)},
         {"hook_offset_ms", offset ? Json(*record.hook_timing_ms) : Json(nullptr)},
         {"strategy", record.strategy ? Json(strategy_key(*record.strategy)) : Json(nullptr)}});
    // Runs without a schedule have no sched key at all, unlike the keys above, which turn null.
    if (record.schedule) {
      // What replays the run: the soak's seed, the run's number and its points bound.
      const sched::RunSchedule& schedule = *record.schedule;
      list.back()["sched"] = {{"points", schedule.counts.points},
                              {"points_bound", schedule.plan.points_bound},
                              {"change_points", schedule.plan.change_points},
                              {"held", schedule.counts.held},
                              {"crossed", schedule.counts.crossed}};
    }
  }
  return list;
}

// The strategies a portfolio drew from, each with its share, why it was left out, and the
// figures of its runs; null when every run went one way.
Json portfolio_json(const SoakReport& report, const Figures& figures) {
  // Checked first, because the code below reads through the optional portfolio without asking
  // again.
  if (!report.config.portfolio) {
    return nullptr;
  }
  Json strategies = Json::array();
  for (const Strategy strategy : kStrategies) {
    const Tally& tally = figures.of(strategy);
    // Indexed by enum value, like Figures::by_strategy. An empty reason is written as null.
    const std::string& left_out =
        report.config.portfolio->left_out[static_cast<std::size_t>(strategy)];
    strategies.push_back({{"strategy", strategy_key(strategy)},
                          {"label", strategy_label(strategy)},
                          {"share_percent", report.config.portfolio->share(strategy)},
                          {"left_out", left_out.empty() ? Json(nullptr) : Json(left_out)},
                          {"runs", tally.runs},
                          {"failed", tally.failed},
                          {"failure_rate", tally.rate},
                          {"interval_95", interval_json(tally.interval)}});
  }
  return {{"fs_perturbation", report.config.portfolio->perturbation.empty()
                                  ? Json(nullptr)
                                  : Json(report.config.portfolio->perturbation)},
          {"sched_perturbation", report.config.portfolio->schedule.empty()
                                     ? Json(nullptr)
                                     : Json(report.config.portfolio->schedule)},
          {"strategies", strategies}};
}

Json sources_json(const std::vector<SoakSource>& sources) {
  Json list = Json::array();
  // Runs are counted through from 1 across the sources: with 100 runs in the first and 50 in the
  // second, first_run is 1 and then 101. This matches the run list only while the merged runs are
  // numbered in the order of the sources.
  std::size_t first = 1;
  for (const SoakSource& source : sources) {
    list.push_back({{"file", source.name},
                    {"first_run", first},
                    {"runs", source.runs},
                    {"exe", source.exe.string()},
                    {"seed", optional_json(source.seed)}});
    first += source.runs;
  }
  return list;
}

Json delayed_calls_json(const std::optional<perturb::DelayedCalls>& counts) {
  // No counts at all gives null, which a reader can tell from counts that are all 0.
  if (!counts) {
    return nullptr;
  }
  Json commands = Json::object();
  for (std::size_t command = 0; command < perturb::kCliCommandCount; ++command) {
    Json kinds = Json::object();
    for (std::size_t kind = 0; kind < perturb::kCallKindCount; ++kind) {
      // calls is indexed by command and then by kind, each in the order of its name table;
      // reordering one without the other would file counts under the wrong name.
      kinds[perturb::kCallKindNames[kind]] = counts->calls[command][kind];
    }
    commands[perturb::kCliCommandNames[command]] = std::move(kinds);
  }
  return commands;
}

// The range of `timing`, or null when the soak drew from the other or from none.
Json hook_range_json(const std::optional<HookTimingRange>& range, HookTiming timing) {
  // A soak has one range, which carries its own timing, so at most one of hook_delay and
  // hook_offset is filled. A range of 0 to 50 for Pause gives hook_delay those bounds and leaves
  // hook_offset null.
  if (!range || range->timing != timing) {
    return nullptr;
  }
  return {{"min_ms", range->min_ms}, {"max_ms", range->max_ms}};
}

// What a soak of its own knows about how it ran; nothing for a merged report.
Json own_json(const SoakReport& report, const auto& value) {
  // A report with sources is a merged one. Its exe, jobs, timeout and elapsed time would describe
  // no single soak, so they become null.
  return report.sources.empty() ? Json(value) : Json(nullptr);
}

// What a clean soak under --perturb sched proves, as figures.
Json sched_json(const sched::SoakFigures& figures) {
  // The figures hold the probability of a miss, and the document gives its complement: 0.05 is
  // written as 0.95. The hold bound is the default constant, not something measured from the runs.
  return {
      {"scheduled_runs", figures.runs},
      {"points_per_run",
       {{"median", figures.median_points},
        {"min", figures.fewest_points},
        {"max", figures.most_points}}},
      {"points_bound", {{"min", figures.smallest_bound}, {"max", figures.largest_bound}}},
      {"change_points_per_run", figures.depth},
      {"hold_bound_ms", sched::kDefaultHoldBound.count()},
      {"window_found_probability", 1 - figures.miss_probability},
      {"runs_holding_a_call", figures.held_runs},
      {"runs_crossing_listener_and_hook_check", figures.crossed_runs},
  };
}

}  // namespace

std::string json_document(const SoakReport& report, const Figures& figures) {
  // The figures have to be those of report.records: the totals are taken from the one and the run
  // list from the other, and nothing here compares them.
  const Tally& tally = figures.all;
  const bool merged = !report.sources.empty();
  // The seed is written only when something drew from it (a timing range, a portfolio or a
  // schedule) and the report is not merged; a merged one gives each source's seed in merged_from.
  // The exit status is worked out from the figures passed in, so it agrees with the totals beside
  // it and the records are not tallied again.
  Json document = {
      {"format_version", kJsonFormatVersion},
      {"soak_ids", report.soak_ids},
      {"exe", own_json(report, report.config.exe.string())},
      {"exe_sha256",
       report.config.exe_sha256.empty() ? Json(nullptr) : Json(report.config.exe_sha256)},
      {"cli", report.config.cli ? Json{{"path", report.config.cli->path.string()},
                                       {"sha256", report.config.cli->sha256}}
                                : Json(nullptr)},
      {"jobs", own_json(report, report.config.jobs)},
      {"jobs_settled", optional_json(report.settled_jobs)},
      {"jobs_highest", optional_json(report.highest_jobs)},
      {"timeout_seconds",
       own_json(report, std::chrono::duration<double>(report.config.timeout).count())},
      {"settle_ms", report.config.settle.count()},
      {"hook_delay", hook_range_json(report.config.hook_range, HookTiming::Pause)},
      {"hook_offset", hook_range_json(report.config.hook_range, HookTiming::Offset)},
      {"perturbation",
       report.config.perturbation.empty() ? Json(nullptr) : Json(report.config.perturbation)},
      {"portfolio", portfolio_json(report, figures)},
      {"delayed_calls", delayed_calls_json(report.delayed_calls)},
      {"reach_problem", report.reach_problem.empty() ? Json(nullptr) : Json(report.reach_problem)},
      {"seed", (report.config.hook_range || report.config.portfolio || report.sched) && !merged
                   ? Json(report.config.seed)
                   : Json(nullptr)},
      {"interrupted_by", optional_json(report.stop_signal)},
      {"cancelled_runs", report.cancelled},
      {"elapsed_seconds", own_json(report, report.elapsed_seconds)},
      {"total_runs", tally.runs},
      {"passed", tally.passed},
      {"failed", tally.failed},
      {"failures", failures_json(tally)},
      {"failure_rate", tally.rate},
      {"interval_95", interval_json(tally.interval)},
      {"sequence_95", interval_json(tally.sequence)},
      {"max_failure_rate", optional_json(report.config.max_failure_rate)},
      {"settled_after", optional_json(report.early_verdict_after)},
      {"wall_seconds", {{"median", tally.median}, {"p90", tally.p90}, {"p99", tally.p99}}},
      {"saved_outputs", saved_json(report.saved)},
      {"hook_delay_bands", bands_json(figures.bands)},
      {"exit_status", exit_status(report, figures)},
  };
  if (report.sched) {
    document["sched"] = sched_json(*report.sched);
  }
  // Present only in a merged report, so the key itself tells a reader which kind this is.
  if (merged) {
    document["merged_from"] = sources_json(report.sources);
  }
  // Added last, so the run list, which grows with the soak, follows all the totals.
  document["runs"] = runs_json(report.records);
  // Invalid UTF-8 in a run's detail is replaced rather than rejected.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace soak
