/*
 * Combines the reports of several soaks into one, or returns the message of the first reason not
 * to. Every pair of inputs is first checked for a soak held by both; then each input in turn is
 * compared with the first one and, if it matches, its runs are appended. Comparing with the first
 * alone is enough for settings, because equality with it carries over to the rest, but not for
 * shared soaks. The partly filled result is local and is dropped on any failure, so a caller gets
 * a complete merge or none.
 */
#include "soak/reporting/merge.h"

#include <algorithm>
#include <array>
#include <map>

#include "race/hook_delay.h"
#include "soak/reporting/summary_text.h"

namespace soak {
namespace {

// Settings are compared through the text that describe returns, so whatever should keep two soaks
// apart has to show up in that text. The same text goes into the error message. The name is a
// plural because it completes "their ... differ".
struct Setting {
  const char* what;
  std::string (*describe)(const SoakReport&);
};

// The settings that change what a run does or what the soak decides.
// Perturbed and unperturbed runs, or runs of different timings, answer different questions: one
// rate over both would answer none.
constexpr std::array<Setting, 5> kSettings = {{
    {"portfolios",
     [](const SoakReport& report) {
       if (!report.config.portfolio) {
         return std::string("none");
       }
       std::string text = portfolio_text(*report.config.portfolio);
       // left_out runs parallel to kStrategies, and an entry that is not empty marks the strategy
       // as left out. Only the label enters the text, so soaks that left out the same strategy for
       // different reasons still match.
       for (std::size_t i = 0; i < kStrategies.size(); ++i) {
         if (!report.config.portfolio->left_out[i].empty()) {
           text += ", " + std::string(strategy_label(kStrategies[i])) + " left out";
         }
       }
       // Both texts are part of the comparison and are added in a fixed order, each only when
       // there is one. The loop goes over pointers, which avoids copying the strings.
       for (const std::string* perturbation :
            {&report.config.portfolio->perturbation, &report.config.portfolio->schedule}) {
         if (!perturbation->empty()) {
           text += "; " + *perturbation;
         }
       }
       return text;
     }},
    {"hook check timings",
     [](const SoakReport& report) {
       // The default is worded differently from a range on purpose of the comparison: a range of
       // 50 to 50 ms reads "pauses of 50 to 50 ms" and does not match the default pause of 50 ms.
       if (!report.config.hook_range) {
         return "the race's default pause of " + std::to_string(race::kDefaultHookDelay.count()) +
                " ms";
       }
       const std::string range = std::to_string(report.config.hook_range->min_ms) + " to " +
                                 std::to_string(report.config.hook_range->max_ms) + " ms";
       // The kind of timing has to be in the text, as 0 to 59 ms means different moments when
       // counted as a pause and when counted from the start of send.
       return report.config.hook_range->timing == HookTiming::Offset
                  ? "offsets of " + range + " from the start of send"
                  : "pauses of " + range;
     }},
    {"perturbations",
     [](const SoakReport& report) {
       return report.config.perturbation.empty() ? std::string("none") : report.config.perturbation;
     }},
    {"settle windows",
     [](const SoakReport& report) { return std::to_string(report.config.settle.count()) + " ms"; }},
    {"maximum failure rates",
     [](const SoakReport& report) {
       return report.config.max_failure_rate ? percent_text(*report.config.max_failure_rate)
                                             : std::string("none");
     }},
}};

std::string cli_description(const std::optional<CliIdentity>& cli) {
  return cli ? cli->path.string() + " sha256 " + cli->sha256
             : std::string("the one built into the race executable");
}

// Two files are the same program when their contents are, wherever each machine keeps it. A
// document without a digest cannot tell.
bool same_exe(const SoakReport& one, const SoakReport& other) {
  return one.config.exe_sha256.empty() || other.config.exe_sha256.empty() ||
         one.config.exe_sha256 == other.config.exe_sha256;
}

std::string exe_description(const SoakReport& report) {
  return report.config.exe.string() +
         (report.config.exe_sha256.empty() ? std::string() : " sha256 " + report.config.exe_sha256);
}

// Whether the soaks ran the same CLI and race executable, or how they differ: soaks of different
// programs measure different things.
harness::Expected<void> same_programs(const NamedReport& first, const NamedReport& other) {
  const std::string names = "cannot merge " + other.name + " with " + first.name + ": ";
  const auto& ours = first.report.config.cli;
  const auto& theirs = other.report.config.cli;
  // The first test settles the case where only one side has a CLI, so the digests are read only
  // when both have one. Paths are not compared: the same program at another place is accepted.
  if (ours.has_value() != theirs.has_value() || (ours && ours->sha256 != theirs->sha256)) {
    return harness::Unexpected{names + "they soaked different CLIs (" + cli_description(theirs) +
                               " against " + cli_description(ours) + ")"};
  }
  if (!same_exe(first.report, other.report)) {
    return harness::Unexpected{names + "they ran different race executables (" +
                               exe_description(other.report) + " against " +
                               exe_description(first.report) + ")"};
  }
  return {};
}

// The checks for an interruption and for a perturbation problem look at `other` alone. The first
// soak is covered only because the caller also passes it as `other`, compared with itself.
harness::Expected<void> mergeable(const NamedReport& first, const NamedReport& other) {
  if (other.report.stop_signal) {
    return harness::Unexpected{"cannot merge " + other.name +
                               ": the soak was interrupted, so its runs are not a " +
                               "whole sample"};
  }
  if (!other.report.reach_problem.empty()) {
    return harness::Unexpected{"cannot merge " + other.name +
                               ": its runs were not perturbed as it says (" +
                               other.report.reach_problem + ")"};
  }
  if (auto checked = same_programs(first, other); !checked) {
    return checked;
  }
  // The first difference ends the search, so the order of kSettings decides which one is named. A
  // soak that has a portfolio in place of a hook range differs in two settings and is reported for
  // its portfolio.
  for (const Setting& setting : kSettings) {
    const std::string ours = setting.describe(first.report);
    const std::string theirs = setting.describe(other.report);
    if (ours != theirs) {
      return harness::Unexpected{"cannot merge " + other.name + " with " + first.name + ": their " +
                                 setting.what + " differ (" + theirs + " against " + ours + ")"};
    }
  }
  return {};
}

// Whether `later` holds none of `earlier`'s soaks, whose runs would count twice, or which.
harness::Expected<void> apart(const NamedReport& earlier, const NamedReport& later) {
  // A report that is itself the result of a merge holds several ids, so each of them is looked up.
  // Names of files play no part: a copy under another name is still found.
  for (const std::string& id : later.report.soak_ids) {
    if (std::find(earlier.report.soak_ids.begin(), earlier.report.soak_ids.end(), id) !=
        earlier.report.soak_ids.end()) {
      return harness::Unexpected{"cannot merge " + later.name + " with " + earlier.name +
                                 ": both hold the soak " + id + ", whose runs would count twice"};
    }
  }
  return {};
}

}  // namespace

harness::Expected<SoakReport> merge_soaks(const std::vector<NamedReport>& soaks) {
  if (soaks.empty()) {
    return harness::Unexpected{"nothing to merge"};
  }
  SoakReport merged;
  // Only settings the soaks are required to share are copied. The executable's path, the seed and
  // the job count belong to single soaks, so they keep their defaults here; path and seed go into
  // the sources instead. Taking the first soak's values before the checks is harmless, as a
  // mismatch returns an error and not this report.
  merged.config.hook_range = soaks.front().report.config.hook_range;
  merged.config.settle = soaks.front().report.config.settle;
  merged.config.perturbation = soaks.front().report.config.perturbation;
  merged.config.portfolio = soaks.front().report.config.portfolio;
  merged.config.max_failure_rate = soaks.front().report.config.max_failure_rate;
  merged.config.cli = soaks.front().report.config.cli;
  // All pairs are tried, not just those with the first soak: given c, a merge of a and b, and then
  // b, the clash is between the second and the third.
  for (auto soak = soaks.begin(); soak != soaks.end(); ++soak) {
    for (auto earlier = soaks.begin(); earlier != soak; ++earlier) {
      if (auto checked = apart(*earlier, *soak); !checked) {
        // The message is wrapped anew because the check returns an Expected of void and this
        // function one of SoakReport.
        return harness::Unexpected{checked.message()};
      }
    }
  }
  for (const NamedReport& soak : soaks) {
    if (auto checked = mergeable(soaks.front(), soak); !checked) {
      return harness::Unexpected{checked.message()};
    }
    const SoakReport& report = soak.report;
    merged.soak_ids.insert(merged.soak_ids.end(), report.soak_ids.begin(), report.soak_ids.end());
    // The merged counts stay empty when no soak recorded any, which keeps "not recorded" apart
    // from a total of zero.
    if (report.delayed_calls) {
      // Starts from the sum so far, or from zeros the first time. value_or hands over a copy
      // before emplace replaces the old value, so nothing already added is lost.
      perturb::DelayedCalls& sum =
          merged.delayed_calls.emplace(merged.delayed_calls.value_or(perturb::DelayedCalls{}));
      for (std::size_t command = 0; command < perturb::kCliCommandCount; ++command) {
        for (std::size_t kind = 0; kind < perturb::kCallKindCount; ++kind) {
          sum.calls[command][kind] += report.delayed_calls->calls[command][kind];
        }
      }
    }
    // The seed is recorded only for a soak with a hook range or a portfolio; for others the source
    // has none.
    merged.sources.push_back({soak.name, report.records.size(), report.config.exe,
                              report.config.hook_range || report.config.portfolio
                                  ? std::optional(report.config.seed)
                                  : std::nullopt});
    // Made afresh for each soak, since the soaks' own run numbers overlap. After 50 runs of a
    // first soak, run 1 of the second maps to 51.
    std::map<std::size_t, std::size_t> renumbered;
    // Taken by value, because the inputs are const and the number is changed before the record
    // moves into the result.
    for (FinishedRun record : report.records) {
      const std::size_t number = merged.records.size() + 1;
      renumbered[record.number] = number;
      record.number = number;
      merged.records.push_back(std::move(record));
    }
    for (SavedOutput saved : report.saved) {
      // Relies on the loop over the records having filled the map, and on each saved output naming
      // one of those runs. The file's path is kept as it was.
      saved.run = renumbered[saved.run];
      merged.saved.push_back(std::move(saved));
    }
  }
  return merged;
}

}  // namespace soak
