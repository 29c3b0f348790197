/*
 * Builds the JSON text of a soak report: totals and bands are worked out afresh from the records,
 * settings are copied across, and the inner arrays and objects are filled first, then placed in
 * one ordered object. Ordered JSON writes keys in the order they are inserted, which keeps the
 * long list of runs at the end. An absent optional value is written as null, so its key is still
 * there for a reader to find.
 */
#include "soak/json_document.h"

#include <nlohmann/json.hpp>

#include "soak/exit_status.h"
#include "soak/tally.h"

namespace soak {
namespace {

// The braces become a JSON object because each element is a pair that starts with a string;
// nlohmann would otherwise make them an array.
nlohmann::ordered_json interval_json(const Interval& interval) {
  return {{"lower", interval.lower}, {"upper", interval.upper}};
}

nlohmann::ordered_json optional_json(const auto& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string json_document(const SoakReport& report) {
  const Tally tally = tally_of(report.records);
  nlohmann::ordered_json failures = nlohmann::ordered_json::object();
  // by_kind runs parallel to kFailureKinds, so one index serves both, and a kind that never
  // occurred still gets its key.
  for (std::size_t i = 0; i < kFailureKinds.size(); ++i) {
    failures[std::string(outcome_key(kFailureKinds[i]))] = tally.by_kind[i];
  }
  nlohmann::ordered_json saved = nlohmann::ordered_json::array();
  for (const SavedOutput& output : report.saved) {
    saved.push_back(
        {{"kind", outcome_key(output.kind)}, {"run", output.run}, {"file", output.file.string()}});
  }
  nlohmann::ordered_json bands = nlohmann::ordered_json::array();
  for (const Band& band : hook_delay_bands(report.records)) {
    bands.push_back({{"from_ms", band.from_ms},
                     {"to_ms", band.to_ms},
                     {"runs", band.runs},
                     {"failed", band.failed},
                     {"interval_95", interval_json(band.interval)}});
  }
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  for (const FinishedRun& record : report.records) {
    runs.push_back({{"run", record.number},
                    {"outcome", outcome_key(record.outcome)},
                    {"detail", record.detail},
                    {"seconds", record.seconds},
                    {"exit_code", optional_json(record.exit_code)},
                    {"hook_delay_ms", optional_json(record.hook_delay_ms)}});
  }
  // Stays null when the soak has no delay range; the same condition decides below whether the seed
  // is written or null.
  nlohmann::ordered_json hook_delay = nullptr;
  if (report.hook_delay) {
    hook_delay = {{"min_ms", report.hook_delay->min_ms}, {"max_ms", report.hook_delay->max_ms}};
  }
  // The timeout goes out in seconds with a fraction, so 1500 ms would be 1.5, while settle is
  // written as a bare count in its own unit.
  const nlohmann::ordered_json document = {
      {"exe", report.exe.string()},
      {"jobs", report.jobs},
      {"timeout_seconds", std::chrono::duration<double>(report.timeout).count()},
      {"settle_ms", report.settle.count()},
      {"hook_delay", hook_delay},
      {"seed",
       report.hook_delay ? nlohmann::ordered_json(report.seed) : nlohmann::ordered_json(nullptr)},
      {"interrupted_by", optional_json(report.stop_signal)},
      {"cancelled_runs", report.cancelled},
      {"elapsed_seconds", report.elapsed_seconds},
      {"total_runs", tally.runs},
      {"passed", tally.passed},
      {"failed", tally.failed},
      {"failures", failures},
      {"failure_rate", tally.rate},
      {"interval_95", interval_json(tally.interval)},
      {"sequence_95", interval_json(tally.sequence)},
      {"max_failure_rate", optional_json(report.max_failure_rate)},
      {"settled_after", optional_json(report.settled_after)},
      {"wall_seconds", {{"median", tally.median}, {"p90", tally.p90}, {"p99", tally.p99}}},
      {"saved_outputs", saved},
      {"hook_delay_bands", bands},
      {"exit_status", exit_status(report)},
      {"runs", runs},
  };
  // Invalid UTF-8 in a run's detail is replaced rather than rejected.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace soak
