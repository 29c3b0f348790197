/*
 * Turns the text of a JSON document back into a SoakReport, or into a message saying why it is
 * refused. parse_json_document checks the format version first, then reads the ids, settings,
 * perturbation counts, saved outputs and runs, handing one MemberReader to the helpers. That
 * reader keeps only the first complaint, so helpers may go on after a bad member, and the caller
 * looks at the problem string between stages. Once reading ends without complaint, the runs are
 * checked against the settings and each other, and last the stated summary is compared with a
 * tally of the runs.
 */
#include "soak/reporting/json_document_reader.h"

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>

#include "soak/judging/tally.h"
#include "soak/reporting/json_document.h"
#include "soak/settings/soak_id.h"

namespace soak {
namespace {

using Value = nlohmann::json;

// Reads the members of one document, keeping the name of the first that is missing or malformed.
class MemberReader {
 public:
  // The string is held by reference, so it must outlive the reader. Empty means nothing has been
  // refused yet, so it has to start out empty.
  explicit MemberReader(std::string& problem) : problem_(problem) {}

  // The member, or null after noting the problem when it is missing or not of the kind asked.
  const Value* get(const Value& object, const char* name, bool (Value::*is_kind)() const) {
    // On a value that is not an object, find gives end(). An array entry such as 5 is therefore
    // noted as lacking the member instead of raising an exception, which lets the callers pass
    // entries in unchecked.
    const auto member = object.find(name);
    if (member == object.end() || !((*member).*is_kind)()) {
      note(name);
      return nullptr;
    }
    // Points into the parsed document, so it is valid only as long as that document lives
    // unchanged.
    return &*member;
  }

  std::optional<std::uint64_t> whole(const Value& object, const char* name, std::uint64_t max) {
    // The parser stores an integer written without a minus sign as unsigned if it fits, so 0
    // passes while -1 and 1.0 do not. `max` is inclusive: with 60000, a value of 60000 is returned
    // and 60001 is noted.
    const Value* member = get(object, name, &Value::is_number_unsigned);
    if (member == nullptr || member->get<std::uint64_t>() > max) {
      note(name);
      return std::nullopt;
    }
    return member->get<std::uint64_t>();
  }

  // The member, or null when its value is null; a missing member is a problem.
  const Value* unless_null(const Value& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end()) {
      note(name);
      return nullptr;
    }
    // Null and missing both come back as a null pointer; only the noted problem tells them apart.
    // Callers can simply skip the setting in either case.
    return member->is_null() ? nullptr : &*member;
  }

  // A member that may be null: nullopt inside for null, and nullopt outside for a problem.
  std::optional<std::optional<std::int64_t>> nullable_int(const Value& object, const char* name) {
    const auto member = object.find(name);
    if (member != object.end() && member->is_null()) {
      // The outer optional is filled and the inner one empty, so callers test `!value` for a
      // problem first and `*value` for a number after that.
      return std::optional<std::int64_t>();
    }
    if (member == object.end() || !member->is_number_integer()) {
      note(name);
      return std::nullopt;
    }
    return std::optional(member->get<std::int64_t>());
  }

  void note(const char* name) {
    // Keeping the first name lets a precise complaint outlast the broader one a caller adds: a run
    // without its time is reported as "seconds", though parse_run notes "runs" straight after.
    if (problem_.empty()) {
      problem_ = std::string("no valid \"") + name + "\"";
    }
  }

 private:
  std::string& problem_;
};

// Judges one entry by itself. Whether its number is in range and unique, and whether its timing
// suits the settings, can only be told with all runs at hand and is left to check_runs.
std::optional<FinishedRun> parse_run(const Value& entry, MemberReader& read) {
  FinishedRun run;
  const auto number = read.whole(entry, "run", UINT64_MAX);
  const Value* outcome = read.get(entry, "outcome", &Value::is_string);
  const Value* detail = read.get(entry, "detail", &Value::is_string);
  const Value* seconds = read.get(entry, "seconds", &Value::is_number);
  const auto exit_code = read.nullable_int(entry, "exit_code");
  const auto delay = read.nullable_int(entry, "hook_delay_ms");
  // Documents written before offsets existed have no such member.
  const auto offset = entry.contains("hook_offset_ms")
                          ? read.nullable_int(entry, "hook_offset_ms")
                          : std::optional(std::optional<std::int64_t>());
  const auto kind = outcome ? outcome_from_key(outcome->get<std::string>()) : std::nullopt;
  // The last clause dereferences `delay` and `offset`, so the tests for a missing value must stay
  // before it. At most one of the two may hold a number; both null passes here. An outcome key
  // that is a string but unknown, such as "flaky", is first noted at this point.
  if (!number || !kind || !detail || !seconds || !exit_code || !delay || !offset ||
      (*delay && *offset)) {
    read.note("runs");
    return std::nullopt;
  }
  // Documents written before portfolios existed have no such member.
  if (const auto strategy = entry.find("strategy");
      strategy != entry.end() && !strategy->is_null()) {
    // A value that is not text and a key that is unknown both leave the strategy empty, which the
    // next check refuses. Null or absent never gets here and is accepted as a run without a
    // strategy.
    run.strategy =
        strategy->is_string() ? strategy_from_key(strategy->get<std::string>()) : std::nullopt;
    if (!run.strategy) {
      read.note("runs");
      return std::nullopt;
    }
  }
  run.number = static_cast<std::size_t>(*number);
  run.outcome = *kind;
  run.detail = detail->get<std::string>();
  run.seconds = seconds->get<double>();
  // Zero is accepted. The time gets its own name in the message because it is present and a
  // number, but out of range.
  if (!std::isfinite(run.seconds) || run.seconds < 0) {
    read.note("seconds");
    return std::nullopt;
  }
  if (*exit_code) {
    run.exit_code = static_cast<int>(**exit_code);
  }
  // Both timings share one field, and `hook_timing` says which is meant. A "hook_offset_ms" of
  // -60000 gives hook_timing_ms -60000 marked Offset; a delay leaves `hook_timing` at its default.
  if (*delay) {
    run.hook_timing_ms = static_cast<int>(**delay);
  } else if (*offset) {
    run.hook_timing_ms = static_cast<int>(**offset);
    run.hook_timing = HookTiming::Offset;
  }
  return run;
}

// The file's path is taken as text and not opened. The run number is matched with an actual run in
// check_runs, since the runs are parsed after the saved outputs.
std::optional<SavedOutput> parse_saved(const Value& entry, MemberReader& read) {
  const Value* kind = read.get(entry, "kind", &Value::is_string);
  const auto run = read.whole(entry, "run", UINT64_MAX);
  const Value* file = read.get(entry, "file", &Value::is_string);
  const auto outcome = kind ? outcome_from_key(kind->get<std::string>()) : std::nullopt;
  if (!outcome || !run || !file) {
    read.note("saved_outputs");
    return std::nullopt;
  }
  return SavedOutput{*outcome, static_cast<std::size_t>(*run),
                     std::filesystem::path(file->get<std::string>())};
}

// The range `name` ({"min_ms", "max_ms"} from `lowest` to 60000, or null) into the report's hook
// timing; a document with both a pause and an offset range is malformed. Documents written before
// offsets existed have no "hook_offset".
void read_hook_range(const Value& document, const char* name, HookTiming timing,
                     std::int64_t lowest, MemberReader& read, SoakReport& report) {
  if (timing == HookTiming::Offset && !document.contains(name)) {
    return;
  }
  const Value* range = read.unless_null(document, name);
  if (range == nullptr) {
    return;
  }
  const auto min = range->is_object() ? read.nullable_int(*range, "min_ms") : std::nullopt;
  const auto max = range->is_object() ? read.nullable_int(*range, "max_ms") : std::nullopt;
  // Each value must be present and not null before it is compared. The final clause refuses a
  // second range: the pause range is read first, so when both are given the offset range is the
  // one named. A null range has already returned and does not count as given.
  if (!min || !*min || !max || !*max || **min < lowest || **min > **max || **max > 60000 ||
      report.config.hook_range) {
    read.note(name);
    return;
  }
  report.config.hook_range =
      HookTimingRange{static_cast<int>(**min), static_cast<int>(**max), timing};
}

// The portfolio's shares, left-out strategies and perturbation, when the document has one.
void read_portfolio(const Value& document, MemberReader& read, SoakReport& report) {
  const auto found = document.find("portfolio");
  if (found == document.end() || found->is_null()) {
    return;
  }
  // For a value that is not an object, the three iterators become its end(), and the is_object
  // test below comes first so that none of them is dereferenced.
  const auto strategies = found->is_object() ? found->find("strategies") : found->end();
  const auto perturbation = found->is_object() ? found->find("fs_perturbation") : found->end();
  const auto schedule = found->is_object() ? found->find("sched_perturbation") : found->end();
  const auto text_or_null = [&](const auto& member) {
    return member != found->end() && (member->is_null() || member->is_string());
  };
  if (!found->is_object() || strategies == found->end() || !strategies->is_array() ||
      strategies->size() != kStrategies.size() || !text_or_null(perturbation) ||
      !text_or_null(schedule)) {
    read.note("portfolio");
    return;
  }
  Portfolio portfolio;
  if (perturbation->is_string()) {
    portfolio.perturbation = perturbation->get<std::string>();
  }
  if (schedule->is_string()) {
    portfolio.schedule = schedule->get<std::string>();
  }
  // Entries are matched by position: entry i must carry the key of kStrategies[i], because
  // `shares` and `left_out` are indexed the same way. The right strategies in another order are
  // refused.
  for (std::size_t i = 0; i < kStrategies.size(); ++i) {
    const Value& entry = (*strategies)[i];
    const Value* key = read.get(entry, "strategy", &Value::is_string);
    const auto share = read.whole(entry, "share_percent", 100);
    const auto left_out = entry.is_object() ? entry.find("left_out") : entry.end();
    if (!key || key->get<std::string>() != strategy_key(kStrategies[i]) || !share ||
        left_out == entry.end() || !(left_out->is_null() || left_out->is_string())) {
      read.note("portfolio");
      return;
    }
    portfolio.shares[i] = static_cast<unsigned>(*share);
    if (left_out->is_string()) {
      portfolio.left_out[i] = left_out->get<std::string>();
    }
  }
  // Stored only after every entry has passed, so a refused portfolio leaves the setting unset.
  report.config.portfolio = std::move(portfolio);
}

// The settings that decide what a run does, and how the soak ended.
void parse_settings(const Value& document, MemberReader& read, SoakReport& report) {
  if (const auto settle = read.whole(document, "settle_ms", 60000)) {
    report.config.settle = std::chrono::milliseconds(*settle);
  }
  read_hook_range(document, "hook_delay", HookTiming::Pause, 0, read, report);
  read_hook_range(document, "hook_offset", HookTiming::Offset, -60000, read, report);
  read_portfolio(document, read, report);
  // Documents written before perturbations existed have no such member, and were unperturbed.
  if (const auto perturbation = document.find("perturbation");
      perturbation != document.end() && !perturbation->is_null()) {
    // Empty text is refused; a soak without a perturbation is written as null or leaves the member
    // out.
    if (!perturbation->is_string() || perturbation->get<std::string>().empty()) {
      read.note("perturbation");
    } else {
      report.config.perturbation = perturbation->get<std::string>();
    }
  }
  if (const Value* rate = read.unless_null(document, "max_failure_rate")) {
    // Both ends are allowed, so 0 and 1 pass and 1.5 is noted. A null rate leaves the setting as
    // it was.
    if (!rate->is_number() || rate->get<double>() < 0 || rate->get<double>() > 1) {
      read.note("max_failure_rate");
    } else {
      report.config.max_failure_rate = rate->get<double>();
    }
  }
  // The member has to be present even when no signal ended the soak; null then leaves
  // `stop_signal` untouched.
  if (const auto signal = read.nullable_int(document, "interrupted_by"); signal && *signal) {
    report.stop_signal = static_cast<int>(**signal);
  }
  // Only a soak of its own names its executable and seed.
  if (const auto exe = document.find("exe"); exe != document.end() && exe->is_string()) {
    report.config.exe = exe->get<std::string>();
  }
  if (const auto seed = document.find("seed");
      seed != document.end() && seed->is_number_unsigned()) {
    report.config.seed = seed->get<std::uint64_t>();
  }
  // Documents written before the soak named its programs have neither member.
  if (const auto digest = document.find("exe_sha256");
      digest != document.end() && digest->is_string()) {
    report.config.exe_sha256 = digest->get<std::string>();
  }
  if (const auto cli = document.find("cli"); cli != document.end() && !cli->is_null()) {
    const auto path = cli->is_object() ? cli->find("path") : cli->end();
    const auto digest = cli->is_object() ? cli->find("sha256") : cli->end();
    // An absent or null "cli" is fine, but once given it needs both texts, since a path without
    // its digest would not make a whole identity.
    if (path == cli->end() || !path->is_string() || digest == cli->end() || !digest->is_string()) {
      read.note("cli");
    } else {
      report.config.cli = CliIdentity{path->get<std::string>(), digest->get<std::string>()};
    }
  }
}

// The ids of the soaks the document holds: at least one, each of the form of an id, none twice.
void read_soak_ids(const Value& document, MemberReader& read, SoakReport& report) {
  const Value* ids = read.get(document, "soak_ids", &Value::is_array);
  if (ids == nullptr) {
    return;
  }
  std::set<std::string> seen;
  for (const Value& id : *ids) {
    // insert reports false in `second` for an id already seen, which is how a repeated soak is
    // caught. The order of the tests matters: the text is taken only from a string.
    if (!id.is_string() || !is_soak_id(id.get<std::string>()) ||
        !seen.insert(id.get<std::string>()).second) {
      read.note("soak_ids");
      return;
    }
    report.soak_ids.push_back(id.get<std::string>());
  }
  if (report.soak_ids.empty()) {
    read.note("soak_ids");
  }
}

// Each run numbered once from 1 to their count, at a timing its soak's settings allow; each saved
// output of one of those runs.
void check_runs(const SoakReport& report, MemberReader& read) {
  std::set<std::size_t> numbers;
  for (const FinishedRun& run : report.records) {
    // A portfolio's runs each take their strategy's timing.
    const bool timing_fits = report.config.portfolio ? true
                             : report.config.hook_range
                                 ? run.hook_timing_ms &&
                                       run.hook_timing == report.config.hook_range->timing &&
                                       *run.hook_timing_ms >= report.config.hook_range->min_ms &&
                                       *run.hook_timing_ms <= report.config.hook_range->max_ms
                                 : !run.hook_timing_ms;
    // With n records, numbers that lie in 1 to n and never repeat must be exactly 1 to n, in
    // whatever order they stand. If run 1 of two is dropped, the remaining number 2 exceeds the
    // count of 1 and is refused.
    if (run.number == 0 || run.number > report.records.size() ||
        !numbers.insert(run.number).second || !timing_fits) {
      read.note("runs");
      return;
    }
  }
  for (const SavedOutput& saved : report.saved) {
    if (!numbers.contains(saved.run)) {
      read.note("saved_outputs");
      return;
    }
  }
}

// How the document's summary differs from what its runs give, if it does.
std::optional<std::string> summary_mismatch(const Value& document, const SoakReport& report,
                                            MemberReader& read) {
  const Tally tally = tally_of(report.records);
  std::vector<std::pair<std::string, std::size_t>> figures = {
      {"total_runs", tally.runs}, {"passed", tally.passed}, {"failed", tally.failed}};
  const Value* failures = read.get(document, "failures", &Value::is_object);
  // `by_kind` runs parallel to kFailureKinds. Without a valid "failures" object the loop is
  // skipped, so no kind's name is looked up in a null pointer below.
  for (std::size_t i = 0; failures != nullptr && i < kFailureKinds.size(); ++i) {
    figures.emplace_back(std::string(outcome_key(kFailureKinds[i])), tally.by_kind[i]);
  }
  for (const auto& [name, counted] : figures) {
    const bool kind = name != "total_runs" && name != "passed" && name != "failed";
    const auto stated = read.whole(kind ? *failures : document, name.c_str(), UINT64_MAX);
    if (!stated) {
      // An empty result can mean agreement or a figure that could not be read; the caller has to
      // look at the problem string afterwards to tell which.
      return std::nullopt;
    }
    if (*stated != counted) {
      return "its summary does not match its runs: \"" + name + "\" is " + std::to_string(*stated) +
             ", its runs give " + std::to_string(counted);
    }
  }
  return std::nullopt;
}

// The figures of a soak of its own that no run gives: none below zero.
void check_own_figures(const Value& document, MemberReader& read) {
  if (const Value* elapsed = read.unless_null(document, "elapsed_seconds");
      elapsed != nullptr && (!elapsed->is_number() || elapsed->get<double>() < 0)) {
    read.note("elapsed_seconds");
  }
  // The number itself is dropped; the call is made for the note it leaves when the member is
  // missing, negative or not whole.
  read.whole(document, "cancelled_runs", UINT64_MAX);
}

// The fs perturbation's counts (an object of commands, each an object of kinds, or null), and
// why it did not reach the race (text or null).
void read_reach(const Value& document, MemberReader& read, SoakReport& report) {
  if (const Value* counts = read.unless_null(document, "delayed_calls")) {
    perturb::DelayedCalls calls;
    for (std::size_t command = 0; counts->is_object() && command < perturb::kCliCommandCount;
         ++command) {
      const Value* kinds = read.get(*counts, perturb::kCliCommandNames[command], &Value::is_object);
      for (std::size_t kind = 0; kinds != nullptr && kind < perturb::kCallKindCount; ++kind) {
        // The 0 only fills the slot: a bad count has been noted by then, so the report holding it
        // is not returned.
        calls.calls[command][kind] =
            read.whole(*kinds, perturb::kCallKindNames[kind], UINT64_MAX).value_or(0);
      }
    }
    if (!counts->is_object()) {
      read.note("delayed_calls");
    }
    report.delayed_calls = calls;
  }
  if (const Value* problem = read.unless_null(document, "reach_problem")) {
    if (!problem->is_string() || problem->get<std::string>().empty()) {
      read.note("reach_problem");
    } else {
      report.reach_problem = problem->get<std::string>();
    }
  }
}

}  // namespace

harness::Expected<SoakReport> parse_json_document(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which is tested next
  // along with valid JSON of another type.
  const Value document = Value::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return harness::Unexpected{"not a JSON object"};
  }
  const auto version = document.find("format_version");
  if (version == document.end() || !version->is_number_integer()) {
    return harness::Unexpected{"no valid \"format_version\""};
  }
  if (version->get<std::int64_t>() != kJsonFormatVersion) {
    return harness::Unexpected{"its format version " + version->dump() +
                               " is not one this race_soak reads (" +
                               std::to_string(kJsonFormatVersion) + ")"};
  }
  std::string problem;
  MemberReader read(problem);
  SoakReport report;
  read_soak_ids(document, read, report);
  parse_settings(document, read, report);
  read_reach(document, read, report);
  check_own_figures(document, read);
  if (const Value* saved = read.get(document, "saved_outputs", &Value::is_array)) {
    for (const Value& entry : *saved) {
      // A refused entry is skipped, but its problem is noted, so a report with entries left out is
      // never returned.
      if (auto output = parse_saved(entry, read)) {
        report.saved.push_back(std::move(*output));
      }
    }
  }
  if (const Value* runs = read.get(document, "runs", &Value::is_array)) {
    for (const Value& entry : *runs) {
      if (auto run = parse_run(entry, read)) {
        report.records.push_back(std::move(*run));
      }
    }
  }
  if (problem.empty()) {
    check_runs(report, read);
  }
  // Must be skipped after a problem: with a run refused, the tally would come out short and a
  // mismatch would be returned in place of the real cause.
  if (problem.empty()) {
    if (auto mismatch = summary_mismatch(document, report, read)) {
      return harness::Unexpected{std::move(*mismatch)};
    }
  }
  // Also catches what check_runs and summary_mismatch noted, such as a missing "total_runs".
  if (!problem.empty()) {
    return harness::Unexpected{problem};
  }
  return report;
}

}  // namespace soak
