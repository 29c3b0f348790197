#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "soak/judging/tally.h"
#include "soak/reporting/soak_report.h"
#include "soak/running/scheduler.h"

namespace soak {

// "0.00 %" ... "100.00 %" for a rate from 0 to 1.
std::string percent_text(double rate);

// The first lines: what is run, how often, how many at once, then settings_text.
std::string start_text(const SoakReport& report);

// "CLI under test: <path> (sha256 <digest>)", or for an unnamed one "CLI under test: the one
// built into the race executable (--cli names it)".
std::string cli_text(const std::optional<CliIdentity>& cli);

// The CLI under test (cli_text), the hook check's timing (a range of pauses or offsets with its
// seed, or the race's default), the perturbation if any, and the settle window that every run
// had, one line each.
std::string settings_text(const SoakReport& report);

// What a soak covered, "reach: <timings>, <perturbation>", which a clean soak states beside its
// bound: no run failed at these timings, which says nothing of others.
std::string reach_text(const SoakReport& report);

// One progress line without line end: runs done (of how many), failures, rate, time left.
std::string progress_text(const Progress& progress, std::optional<std::size_t> runs);

// The line that announces the first failing run of a kind and where its output went.
std::string failure_line(const FinishedRun& record, const std::optional<SavedOutput>& saved);

// The final summary: counts by kind, the rate and its 95 % interval, wall times, saved outputs,
// the rate per 10 ms band of pauses, and the verdict of a maximum rate.
std::string summary_text(const SoakReport& report, const Figures& figures);
// The same for a report whose figures are not at hand.
inline std::string summary_text(const SoakReport& report) {
  return summary_text(report, figures_of(report.records));
}

}  // namespace soak
