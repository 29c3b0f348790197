/*
 * Tests the reader by way of the writer: three sample reports are written, read back and written
 * again, and a table of single changes to a good document checks the exact message for each. The
 * samples build on one another, since the perturbed and portfolio ones start from sample() and
 * alter it. Many of the table's changes rely on that sample's figures, two runs with pauses in a
 * range of 10 to 40, so altering it can shift which problem is found first.
 */
#include "soak/reporting/json_document_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "soak/reporting/json_document.h"
#include "soak/testing/soak_ids.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

// Run 2 has no exit code, which covers the null case. Its pause of 40 sits on the upper end of the
// range, showing that the end itself is allowed.
SoakReport sample() {
  SoakReport report;
  report.soak_ids = {fixture::soak_id(1)};
  report.config.exe = "/build/tests/stream_hook_race";
  report.config.hook_range = HookTimingRange{10, 40};
  report.config.seed = 99;
  report.config.settle = 250ms;
  report.config.max_failure_rate = 0.01;
  FinishedRun passed;
  passed.number = 1;
  passed.outcome = Outcome::Passed;
  passed.seconds = 0.625;
  passed.exit_code = 0;
  passed.hook_timing_ms = 12;
  FinishedRun broke;
  broke.number = 2;
  broke.detail = "timed out after 1 s";
  broke.seconds = 1.5;
  broke.hook_timing_ms = 40;
  report.records = {passed, broke};
  report.saved = {{Outcome::Broke, 2, "/tmp/out/run2_broke.txt"}};
  return report;
}

// The sample with offsets from the start of send, below zero too, under a perturbation.
SoakReport perturbed_sample() {
  SoakReport report = sample();
  // -60000 is the lowest offset the reader accepts, and the first run is set to it below. The
  // second keeps its 40 from sample(), so both ends of the range are tried.
  report.config.hook_range = HookTimingRange{-60000, 40, HookTiming::Offset};
  report.config.perturbation =
      "fs: up to 2 ms before rename, renameat, open, openat, unlink, write";
  report.delayed_calls.emplace();
  report.delayed_calls->at(perturb::CliCommand::Listener, perturb::CallKind::OpenCreate) = 12;
  report.reach_problem = "the fs perturbation delayed no call ...";
  report.records[0].hook_timing_ms = -60000;
  // Every run has to change along with the range, because check_runs refuses a run whose kind of
  // timing differs from that of the settings.
  for (FinishedRun& record : report.records) {
    record.hook_timing = HookTiming::Offset;
  }
  return report;
}

// The sample drawn from a portfolio whose fs delays were left out.
SoakReport portfolio_sample() {
  SoakReport report = sample();
  // The runs take their timings from their strategies here: one has none at all and the other an
  // offset of 40, a mix that passes only because a portfolio is set.
  report.config.hook_range.reset();
  report.config.portfolio = default_portfolio("", "");
  report.config.portfolio->perturbation = "fs: up to 10 ms before rename";
  leave_out(*report.config.portfolio, Strategy::OverlapFs, "the library reached nothing");
  report.records[0].strategy = Strategy::AsCi;
  report.records[0].hook_timing_ms.reset();
  report.records[1].strategy = Strategy::Overlap;
  report.records[1].hook_timing = HookTiming::Offset;
  return report;
}

TEST(ParseJsonDocument, ReadsBackWhatTheDocumentHolds) {
  for (const SoakReport& written : {sample(), perturbed_sample(), portfolio_sample()}) {
    const auto parsed = parse_json_document(json_document(written));
    // Stops the test on a refusal, before the result is dereferenced, and prints the reader's
    // message.
    ASSERT_TRUE(parsed.has_value()) << parsed.message();
    const SoakReport& report = *parsed;
    // Written again, it is the same document.
    EXPECT_EQ(json_document(report), json_document(written));
    EXPECT_EQ(report.records[1].detail, "timed out after 1 s");
    EXPECT_EQ(report.records[1].exit_code, std::nullopt);
    EXPECT_EQ(report.saved[0].run, 2u);
  }
}

TEST(ParseJsonDocument, NamesWhatIsMissingOrMalformed) {
  const nlohmann::json good = nlohmann::json::parse(json_document(sample()));
  // `change` is a plain function pointer, so the lambdas in the table cannot capture anything and
  // work only on the document handed to them.
  struct Case {
    const char* name;
    void (*change)(nlohmann::json&);
    const char* problem;
  };
  // The message names the first problem in reading order, often an inner member: a run without its
  // time gives "seconds". Dropping a run gives "runs" and not a summary mismatch, because the
  // numbering is checked before the summary.
  const Case cases[] = {
      {"an older document", [](nlohmann::json& d) { d.erase("settle_ms"); },
       "no valid \"settle_ms\""},
      {"a settle window too long", [](nlohmann::json& d) { d["settle_ms"] = 60001; },
       "no valid \"settle_ms\""},
      {"pauses the wrong way round",
       [](nlohmann::json& d) {
         // Each value is within 0 to 60000, so only their order is at fault.
         d["hook_delay"] = {{"min_ms", 50}, {"max_ms", 10}};
       },
       "no valid \"hook_delay\""},
      {"both a pause and an offset range",
       [](nlohmann::json& d) {
         // The range would be valid alone; it is refused because the sample already has a pause
         // range.
         d["hook_offset"] = {{"min_ms", -5}, {"max_ms", 5}};
       },
       "no valid \"hook_offset\""},
      {"offsets beyond a minute",
       [](nlohmann::json& d) {
         // The pause range is cleared first, so that the minimum, one below the limit, is what
         // causes the refusal and not the presence of two ranges.
         d["hook_delay"] = nullptr;
         d["hook_offset"] = {{"min_ms", -60001}, {"max_ms", 5}};
       },
       "no valid \"hook_offset\""},
      {"a run with both a pause and an offset",
       [](nlohmann::json& d) { d["runs"][0]["hook_offset_ms"] = 3; }, "no valid \"runs\""},
      {"a perturbation that is not text", [](nlohmann::json& d) { d["perturbation"] = 2; },
       "no valid \"perturbation\""},
      {"a rate above 1", [](nlohmann::json& d) { d["max_failure_rate"] = 1.5; },
       "no valid \"max_failure_rate\""},
      {"an unknown outcome", [](nlohmann::json& d) { d["runs"][0]["outcome"] = "flaky"; },
       "no valid \"runs\""},
      {"a run without its time", [](nlohmann::json& d) { d["runs"][1].erase("seconds"); },
       "no valid \"seconds\""},
      {"no runs", [](nlohmann::json& d) { d.erase("runs"); }, "no valid \"runs\""},
      {"no format version", [](nlohmann::json& d) { d.erase("format_version"); },
       "no valid \"format_version\""},
      {"a later format", [](nlohmann::json& d) { d["format_version"] = 3; },
       "its format version 3 is not one this race_soak reads (2)"},
      {"no soak id", [](nlohmann::json& d) { d["soak_ids"] = nlohmann::json::array(); },
       "no valid \"soak_ids\""},
      {"an id of another form", [](nlohmann::json& d) { d["soak_ids"][0] = "soak-1"; },
       "no valid \"soak_ids\""},
      {"one soak twice", [](nlohmann::json& d) { d["soak_ids"].push_back(d["soak_ids"][0]); },
       "no valid \"soak_ids\""},
      {"more passes than runs", [](nlohmann::json& d) { d["passed"] = 2; },
       "its summary does not match its runs: \"passed\" is 2, its runs give 1"},
      {"a kind's count that is not its runs'",
       [](nlohmann::json& d) {
         // One failure moves from one kind to another, so the totals still agree and only the
         // comparison by kind can notice.
         d["failures"]["broke"] = 0;
         d["failures"]["delivered_twice"] = 1;
       },
       "its summary does not match its runs: \"delivered_twice\" is 1, its runs give 0"},
      {"a run dropped", [](nlohmann::json& d) { d["runs"].erase(0); }, "no valid \"runs\""},
      {"a run counted twice", [](nlohmann::json& d) { d["runs"][1]["run"] = 1; },
       "no valid \"runs\""},
      {"negative seconds", [](nlohmann::json& d) { d["runs"][0]["seconds"] = -1e300; },
       "no valid \"seconds\""},
      {"a pause outside the soak's range",
       [](nlohmann::json& d) { d["runs"][0]["hook_delay_ms"] = 41; }, "no valid \"runs\""},
      {"negative elapsed time", [](nlohmann::json& d) { d["elapsed_seconds"] = -3; },
       "no valid \"elapsed_seconds\""},
      {"delayed calls that are not counts",
       [](nlohmann::json& d) {
         // A number stands where an object of kinds belongs. "listener" is the first command read,
         // so it is the one named.
         d["delayed_calls"] = {{"listener", 3}};
       },
       "no valid \"listener\""},
      {"a saved output of no run", [](nlohmann::json& d) { d["saved_outputs"][0]["run"] = 9; },
       "no valid \"saved_outputs\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so no change carries over to the next.
    nlohmann::json document = good;
    c.change(document);
    // Going through text matters: a number assigned as a signed int, such as 60001, is parsed back
    // as unsigned, the form the reader asks for, so the case fails on its limit and not on its
    // type.
    const auto parsed = parse_json_document(document.dump());
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.message(), c.problem);
  }
  EXPECT_EQ(parse_json_document("[1, 2]").message(), "not a JSON object");
  // Text that breaks off gets the same message as valid JSON that is not an object.
  EXPECT_EQ(parse_json_document("{\"runs\": ").message(), "not a JSON object");
}

}  // namespace
}  // namespace soak
