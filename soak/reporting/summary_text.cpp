/*
 * Turns a soak's report into plain text: the opening lines, a progress line, the notice of a
 * failing run and the closing summary. Each function returns a string and leaves the report as it
 * was, so printing is up to the caller. The summary is built by appending sections in a fixed
 * order, with settings read from SoakReport and counts, intervals and bands read from Figures. The
 * start and the summary share settings_text, so both describe the soak in the same words. Two
 * facts steer the wording throughout: whether the config holds a portfolio, and whether `sources`
 * is empty, which marks a soak of its own.
 */
#include "soak/reporting/summary_text.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "perturb/perturbation.h"
#include "race/hook_delay.h"
#include "soak/judging/confidence_sequence.h"
#include "soak/judging/tally.h"
#include "soak/reporting/exit_status.h"
#include "soak/settings/formatted_text.h"
#include "soak/settings/time_text.h"

namespace soak {
namespace {

// Names the signals a soak is usually ended by; another number is still shown, so 9 reads "signal
// 9". SIGHUP sits behind #ifdef because not every platform defines it.
std::string signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP:
      return "SIGHUP";
#endif
    default:
      return "signal " + std::to_string(number);
  }
}

// Only a count of 1 takes `one`, so zero reads "0 runs". The words may carry a verb that has to
// agree, as "run under way was" does in summary_text.
std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The seed in `pattern` for a soak of its own; a merged report lists each soak's seed instead.
std::string seed_note(const SoakReport& report, const char* pattern) {
  // `pattern` must hold exactly one %llu. The cast makes the argument match it on platforms where
  // std::uint64_t is unsigned long.
  return report.sources.empty()
             ? formatted_text(pattern, static_cast<unsigned long long>(report.config.seed))
             : "";
}

// How many runs went at once: the number pinned, or the one the soak settled on and how it got
// there.
std::string jobs_text(const SoakReport& report) {
  // Each value falls back on the one before it. With pinned jobs both optionals are empty, so all
  // three numbers are equal and the short form is returned.
  const std::size_t start = report.config.jobs;
  const std::size_t settled = report.settled_jobs.value_or(start);
  const std::size_t highest = report.highest_jobs.value_or(settled);
  std::string text = std::to_string(settled) + " at a time";
  // The highest number counts here too: a soak that starts at 32, tries 64 and returns to 32 gets
  // the long form, "32 at a time, settled on from 32 (64 tried)".
  if (settled == start && highest == start) {
    return text;
  }
  text += ", settled on from " + std::to_string(start);
  // The number tried appears only when it exceeds the settled one: 32, 128 and 256 give "128 at a
  // time, settled on from 32 (256 tried)", while 32, 100 and 100 end after "from 32".
  return highest > settled ? text + " (" + std::to_string(highest) + " tried)" : text;
}

// How many runs, in how long and how many at once; for a merged report, from which soaks.
std::string runs_line(const SoakReport& report, const Tally& tally) {
  // Elapsed time and jobs belong to a single soak, so a merged report gives the total of its runs
  // alone, below the list of its sources.
  if (report.sources.empty()) {
    return "runs: " + std::to_string(tally.runs) + " in " +
           rounded_seconds_text(report.elapsed_seconds) + ", " + jobs_text(report) + "\n";
  }
  std::string text = "merged from " + plural(report.sources.size(), "soak", "soaks") + ":\n";
  for (const SoakSource& source : report.sources) {
    text += "  " + source.name + ": " + plural(source.runs, "run", "runs");
    if (!source.exe.empty()) {
      text += " of " + source.exe.string();
    }
    if (source.seed) {
      text += formatted_text(", seed %llu", static_cast<unsigned long long>(*source.seed));
    }
    text += "\n";
  }
  return text + "runs: " + std::to_string(tally.runs) + "\n";
}

// The confidence sequence, when the soak stopped for it, and the verdict against the maximum. In
// a portfolio the maximum judges the runs made as CI makes them, and any hunting failure fails.
std::string verdict_text(const SoakReport& report, const Figures& figures) {
  // Needs max_failure_rate to be set; summary_text checks that before it calls.
  const double limit = *report.config.max_failure_rate;
  // In a portfolio the sequence, the count of further runs and the rate verdict below all come
  // from the AsCi runs, not from the whole soak.
  const Tally& tally = report.config.portfolio ? figures.of(Strategy::AsCi) : figures.all;
  std::string text;
  if (report.config.portfolio) {
    text = "the allowed rate judges the " + plural(tally.runs, "run", "runs") +
           " made as CI runs them; a failure under a hunting strategy fails the soak at any "
           "rate\n";
  }
  text += "95 % confidence sequence (holds however often the soak looks): " +
          percent_text(tally.sequence.lower) + " to " + percent_text(tally.sequence.upper) + "\n";
  if (report.early_verdict_after) {
    // The min keeps the unsigned subtraction from wrapping to a huge number when the tally holds
    // fewer runs than the verdict needed. With 86 runs settled after 70 it gives 16.
    const std::size_t more = tally.runs - std::min(tally.runs, *report.early_verdict_after);
    text += "settled after " + plural(*report.early_verdict_after, "run", "runs") +
            " (in start order); " + std::to_string(more) +
            " more were already running and are counted in the final figures\n";
  }
  // This has to come before the rate verdict: otherwise a generous limit could print "pass"
  // although a hunting run failed.
  if (report.config.portfolio && figures.hunting_failed) {
    return text + "a run under a hunting strategy failed: fail\n";
  }
  // Unsettled leaves the switch for the return below, which also ends in "fail": a soak that could
  // not show the rate to be low enough does not pass.
  switch (rate_verdict(tally.failed, tally.runs, limit)) {
    case RateVerdict::AtMost:
      return text + "the failure rate is at most the allowed " + percent_text(limit) + ": pass\n";
    case RateVerdict::Above:
      return text + "the failure rate is above the allowed " + percent_text(limit) + ": fail\n";
    case RateVerdict::Unsettled:
      break;
  }
  return text + "not settled: the allowed " + percent_text(limit) +
         " lies within the sequence, so more runs are needed: fail\n";
}

// One line of the table by strategy.
std::string strategy_row(std::string_view name, const Tally& tally) {
  // The widths line up with the header in strategies_text: two spaces and 33 columns end where
  // "strategy" ends. The longest label, "overlap with scheduled file calls", fills all 33, so a
  // longer one would push its row out of line. The name is copied into a string because %s needs a
  // terminating null, which a string_view does not promise.
  return formatted_text("  %33s  %5zu  %6zu  %8s  %s to %s\n", std::string(name).c_str(),
                        tally.runs, tally.failed, percent_text(tally.rate).c_str(),
                        percent_text(tally.interval.lower).c_str(),
                        percent_text(tally.interval.upper).c_str());
}

// The runs, failures, rate and interval of each strategy, then of the whole.
std::string strategies_text(const SoakReport& report, const Figures& figures) {
  std::string text = "failure rate by strategy:\n";
  text += "                           strategy   runs  failed      rate  95 % interval\n";
  for (const Strategy strategy : kStrategies) {
    const Tally& tally = figures.of(strategy);
    // A strategy with no share still gets a row if it has runs; otherwise the rows could add up to
    // less than the "all" row. One with neither is dropped.
    if (report.config.portfolio->share(strategy) != 0 || tally.runs != 0) {
      text += strategy_row(strategy_label(strategy), tally);
    }
  }
  return text + strategy_row("all", figures.all);
}

// How each strategy of a portfolio times and perturbs its runs, one line each.
std::string strategy_setting(const Portfolio& portfolio, Strategy strategy) {
  // There is no default case, so a compiler can warn when a new strategy has no text here. The
  // result has no line end, since portfolio_settings and reach_text join it differently.
  switch (strategy) {
    case Strategy::AsCi:
      return formatted_text("the race's default pause of %lld ms after send, no perturbation",
                            static_cast<long long>(race::kDefaultHookDelay.count()));
    case Strategy::Overlap:
      return formatted_text("hook checks %d to %d ms from the start of send",
                            kOverlapOffsets.min_ms, kOverlapOffsets.max_ms);
    // The two perturbed strategies share their offsets with Overlap but read different fields of
    // the portfolio: `perturbation` here, `schedule` for OverlapSched.
    case Strategy::OverlapFs:
      return formatted_text("hook checks %d to %d ms from the start of send, ",
                            kOverlapOffsets.min_ms, kOverlapOffsets.max_ms) +
             "perturbation " + portfolio.perturbation;
    case Strategy::OverlapSched:
      return formatted_text("hook checks %d to %d ms from the start of send, ",
                            kOverlapOffsets.min_ms, kOverlapOffsets.max_ms) +
             "perturbation " + portfolio.schedule;
  }
  return "";
}

// Needs a portfolio in the config. The seed stands once in the heading, as one seed serves every
// strategy.
std::string portfolio_settings(const SoakReport& report) {
  const Portfolio& portfolio = *report.config.portfolio;
  std::string text =
      "strategies, one drawn for each run" + seed_note(report, " (seed %llu)") + ":\n";
  for (const Strategy strategy : kStrategies) {
    // The enum's value is the index into `left_out` and `shares`, so the order of the enumerators
    // must match the order of those arrays.
    const auto i = static_cast<std::size_t>(strategy);
    text += "  " + std::string(strategy_label(strategy)) + ": ";
    // A reason in `left_out` takes the place of the share and the setting, so the reader learns
    // why the strategy did not run.
    if (!portfolio.left_out[i].empty()) {
      text += "left out: " + portfolio.left_out[i] + "\n";
    } else {
      text += std::to_string(portfolio.shares[i]) + " % of runs, " +
              strategy_setting(portfolio, strategy) + "\n";
    }
  }
  return text;
}

// What a failure of `kind` means and where to look, in one line.
std::string next_step(Outcome kind, const std::optional<std::filesystem::path>& file) {
  // Without a saved file there is nothing to replay, and the hint is left off. The Broke case
  // never adds it, even when a file exists.
  const std::string replay =
      file ? "; replay it with race_soak --replay " + file->string() : std::string();
  switch (kind) {
    case Outcome::DeliveredTwice:
      return "delivered twice: both outputs are in the saved file; a claim that looks at the "
             "message and then marks it is the usual cause" +
             replay;
    case Outcome::NeverDelivered:
      return "never delivered: neither output showed the token within 2 s of the hook check; a "
             "claim that removes the message before it is printed, or a listener slower than "
             "the race's waits, is the usual cause; the CLI's standard error is in the saved "
             "file" +
             replay;
    case Outcome::CliStepFailed:
      return "a CLI step failed: the saved file names the step (a start, an exit status, "
             "info.json) and quotes its output; run that step by hand in a fresh home" +
             replay;
    case Outcome::Broke:
      return "the run broke or timed out: the race executable itself did not end as it should; "
             "the saved file holds its whole output; look at the machine's load and at "
             "--timeout before the CLI";
    case Outcome::Passed:
      break;
  }
  return "";
}

// One line per kind of failure that occurred.
std::string next_steps_text(const SoakReport& report, const Tally& tally) {
  // The tally's `by_kind` runs parallel to kFailureKinds, so one index serves both. Kinds that did
  // not occur get no line.
  std::string text = "what to do next:\n";
  for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
    if (tally.by_kind[i] == 0) {
      continue;
    }
    std::optional<std::filesystem::path> file;
    // The loop does not stop at a match, so if two entries had the same kind the later one would
    // be named.
    for (const SavedOutput& saved : report.saved) {
      if (saved.kind == kFailureKinds[i]) {
        file = saved.file;
      }
    }
    text += "  " + next_step(kFailureKinds[i], file) + "\n";
  }
  return text;
}

}  // namespace

std::string cli_text(const std::optional<CliIdentity>& cli) {
  if (!cli) {
    return "CLI under test: the one built into the race executable (--cli names it)";
  }
  return "CLI under test: " + cli->path.string() + " (sha256 " + cli->sha256 + ")";
}

// The doubled %% prints one percent sign. Two decimals are kept, so 2 of 37 reads "5.41 %" and a
// rate as small as 0.00004 reads "0.00 %".
std::string percent_text(double rate) {
  return formatted_text("%.2f %%", rate * 100);
}

std::string start_text(const SoakReport& report) {
  const SoakConfig& config = report.config;
  std::string text = "race_soak: ";
  // The optional parts join into one sentence, so their order matters: no count, until_fail and 90
  // minutes give "runs until the first failure for at most 1h30m of ...".
  if (config.runs) {
    text += plural(*config.runs, "run", "runs");
  } else {
    text += "runs";
  }
  if (config.until_fail) {
    text += " until the first failure";
  }
  if (config.duration) {
    text += " for at most " + clock_text(*config.duration);
  }
  text += " of " + config.exe.string() + ", " + std::to_string(config.jobs) + " at a time";
  // The rise is mentioned only when there is room for one; a most_jobs equal to jobs reads like a
  // pinned number.
  if (config.most_jobs && *config.most_jobs > config.jobs) {
    text += " to start, more while the throughput rises (at most " +
            std::to_string(*config.most_jobs) + ")";
  }
  text += "\n";
  if (config.plain) {
    text += "strategy: every run as CI runs it (--plain)\n";
  }
  return text + settings_text(report);
}

std::string settings_text(const SoakReport& report) {
  std::string text = cli_text(report.config.cli) + "\n";
  // The portfolio is tested first because it sets a timing for each strategy, which a single
  // hook_range line could not state.
  if (report.config.portfolio) {
    text += portfolio_settings(report);
  } else if (report.config.hook_range) {
    // Both patterns take the same two ints, minimum then maximum, so the choice of wording cannot
    // upset the arguments.
    text += formatted_text(report.config.hook_range->timing == HookTiming::Offset
                               ? "hook check offset from the start of send: %d to %d ms"
                               : "pause between send and hook check: %d to %d ms",
                           report.config.hook_range->min_ms, report.config.hook_range->max_ms) +
            seed_note(report, ", seed %llu") + "\n";
  } else {
    text += formatted_text("pause between send and hook check: %lld ms (the race's default)\n",
                           static_cast<long long>(race::kDefaultHookDelay.count()));
  }
  if (!report.config.perturbation.empty()) {
    text += "perturbation: " + report.config.perturbation + "\n";
  }
  return text + formatted_text("settle window after the token is seen: %lld ms\n",
                               static_cast<long long>(report.config.settle.count()));
}

std::string reach_text(const SoakReport& report) {
  std::string text = "reach: ";
  // A portfolio returns early: each strategy's setting already names its perturbation, so the
  // single-soak wording below does not apply.
  if (report.config.portfolio) {
    std::string reached;
    for (const Strategy strategy : kStrategies) {
      // Strategies that were left out or had no share covered nothing and are not claimed. The
      // rest are joined by "; ".
      if (report.config.portfolio->share(strategy) != 0 &&
          report.config.portfolio->left_out[static_cast<std::size_t>(strategy)].empty()) {
        reached +=
            (reached.empty() ? "" : "; ") + strategy_setting(*report.config.portfolio, strategy);
      }
    }
    return text + reached + "\n";
  }
  if (!report.config.hook_range) {
    text += formatted_text("the race's default pause of %lld ms after send",
                           static_cast<long long>(race::kDefaultHookDelay.count()));
  } else if (report.config.hook_range->timing == HookTiming::Offset) {
    text += formatted_text("hook checks %d to %d ms from the start of send",
                           report.config.hook_range->min_ms, report.config.hook_range->max_ms);
  } else {
    text += formatted_text("pauses of %d to %d ms after send", report.config.hook_range->min_ms,
                           report.config.hook_range->max_ms);
  }
  text +=
      ", " + (report.config.perturbation.empty() ? "no perturbation"
                                                 : "perturbation " + report.config.perturbation);
  if (report.delayed_calls) {
    text += "; calls it delayed: " + perturb::delayed_calls_text(*report.delayed_calls);
  }
  return text + "\n";
}

std::string progress_text(const Progress& progress, std::optional<std::size_t> runs) {
  std::string text = "runs: " + std::to_string(progress.done);
  if (runs) {
    text += "/" + std::to_string(*runs);
  }
  text += ", failed: " + std::to_string(progress.failed);
  // Before the first run ends the rate would be 0 / 0, so it is left out.
  if (progress.done > 0) {
    text +=
        " (" +
        percent_text(static_cast<double>(progress.failed) / static_cast<double>(progress.done)) +
        ")";
  }
  text += ", elapsed " + clock_text(progress.elapsed);
  if (progress.left) {
    text += ", about " + clock_text(*progress.left) + " left";
  }
  return text;
}

// Ends with a line break, unlike progress_text, and adds a second, indented line when the output
// was saved.
std::string failure_line(const FinishedRun& record, const std::optional<SavedOutput>& saved) {
  std::string text =
      "run " + std::to_string(record.number) + ": " + std::string(outcome_label(record.outcome));
  if (!record.detail.empty()) {
    text += ": " + record.detail;
  }
  if (saved) {
    text += "\n  output saved to " + saved->file.string();
  }
  return text + "\n";
}

std::string summary_text(const SoakReport& report, const Figures& figures) {
  // The figures down to the wall times cover all runs, hunting ones included. In a portfolio
  // verdict_text picks its own tally, so the two rates may differ.
  const Tally& tally = figures.all;
  std::string text = "\n";
  if (report.stop_signal) {
    text += "interrupted by " + signal_name(*report.stop_signal) + "; " +
            plural(report.cancelled, "run under way was", "runs under way were") +
            " stopped and not counted\n";
  }
  text += runs_line(report, tally);
  text += settings_text(report);
  if (report.config.portfolio) {
    text += strategies_text(report, figures);
  }
  text += "passed: " + std::to_string(tally.passed) + "\n";
  text += "failed: " + std::to_string(tally.failed) + "\n";
  for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
    // The colon joins the label before padding, so it stays next to the word and the counts still
    // line up. The longest label takes 27 of the 28 columns.
    text += formatted_text("  %-28s %zu\n",
                           (std::string(outcome_label(kFailureKinds[i])) + ":").c_str(),
                           tally.by_kind[i]);
  }
  text += "failure rate: " + percent_text(tally.rate) + " (" + std::to_string(tally.failed) +
          " of " + std::to_string(tally.runs) + "), 95 % Wilson interval " +
          percent_text(tally.interval.lower) + " to " + percent_text(tally.interval.upper) + "\n";
  // Zero failures do not prove a rate of zero, so the interval's upper end is stated as the bound,
  // with the timings it holds for: 200 passes give at most 1.88 %.
  if (tally.failed == 0) {
    text += "no run failed: the failure rate is at most " + percent_text(tally.interval.upper) +
            " (95 % confidence)\n" + reach_text(report);
  }
  if (report.sched) {
    // The seed draws the change points: with a run's number it replays the run's schedule.
    const auto lines = sched::statement_lines(*report.sched, sched::kDefaultHoldBound);
    // The seed is added to the first line only, as it holds for the whole statement.
    for (std::size_t i = 0; i < lines.size(); ++i) {
      text += lines[i] + (i == 0 ? seed_note(report, " (seed %llu)") : "") + "\n";
    }
  }
  if (tally.runs > 0) {
    text += formatted_text("wall time per run: median %.3f s, p90 %.3f s, p99 %.3f s\n",
                           tally.median, tally.p90, tally.p99);
  }
  if (!report.saved.empty()) {
    text += "output of the first failing run of each kind:\n";
    for (const SavedOutput& saved : report.saved) {
      text += "  " + std::string(outcome_label(saved.kind)) + " (run " + std::to_string(saved.run) +
              "): " + saved.file.string() + "\n";
    }
  }
  for (const std::string& problem : report.problems) {
    text += problem + "\n";
  }
  // A merged report gets no advice on what to do next, though the saved outputs above are still
  // listed.
  if (tally.failed != 0 && report.sources.empty()) {
    text += next_steps_text(report, tally);
  }
  if (const std::vector<Band>& bands = figures.bands; !bands.empty()) {
    // A portfolio counts as offsets even without a hook_range, since its overlapping strategies
    // check from the start of send.
    const bool offsets =
        report.config.portfolio ||
        (report.config.hook_range && report.config.hook_range->timing == HookTiming::Offset);
    text += std::string(offsets ? "failure rate by hook check offset from the start of send"
                                : "failure rate by pause between send and hook check") +
            seed_note(report, " (seed %llu)") + ":\n";
    text += offsets ? "         offset   runs  failed      rate  95 % interval\n"
                    : "          pause   runs  failed      rate  95 % interval\n";
    for (const Band& band : bands) {
      // The casts avoid integer division, which would turn 1 of 2 into 0. The division needs a
      // band with at least one run.
      const double rate = static_cast<double>(band.failed) / static_cast<double>(band.runs);
      // "-10--1 ms" would read badly.
      const std::string pause =
          formatted_text(offsets ? "%d..%d ms" : "%d-%d ms", band.from_ms, band.to_ms);
      // The 13 columns after two spaces end under "offset" or "pause" in the header, so the header
      // and this pattern must change together.
      text += formatted_text("  %13s  %5zu  %6zu  %8s  %s to %s\n", pause.c_str(), band.runs,
                             band.failed, percent_text(rate).c_str(),
                             percent_text(band.interval.lower).c_str(),
                             percent_text(band.interval.upper).c_str());
    }
  }
  if (report.config.max_failure_rate) {
    text += verdict_text(report, figures);
  }
  // Stands last so that it qualifies what is above it, including a pass or fail that verdict_text
  // may have printed.
  if (!report.reach_problem.empty()) {
    text += "no verdict: " + report.reach_problem + "\n";
  }
  return text;
}

}  // namespace soak
