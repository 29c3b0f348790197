/*
 * Checks the JSON reader against the writer. One test sends a sample report through both and
 * compares the text written before and after; the other damages a good document in one place at a
 * time and expects the exact message naming the bad field. The reader returns a variant, a report
 * on success or a string on failure, so each test checks which one it holds before relying on it.
 */
#include "soak/json_document_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "soak/json_document.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

SoakReport sample() {
  SoakReport report;
  report.exe = "/build/tests/stream_hook_race";
  report.hook_delay = HookDelayRange{10, 40};
  report.seed = 99;
  report.settle = 250ms;
  report.max_failure_rate = 0.01;
  FinishedRun passed;
  passed.number = 1;
  passed.outcome = Outcome::Passed;
  passed.seconds = 0.625;
  passed.exit_code = 0;
  passed.hook_delay_ms = 12;
  // The outcome is left at FinishedRun's default, Broke, and the exit code stays unset, so the
  // sample also covers a null exit code.
  FinishedRun broke;
  broke.number = 2;
  broke.detail = "timed out after 1 s";
  broke.seconds = 1.5;
  broke.hook_delay_ms = 40;
  report.records = {passed, broke};
  report.saved = {{Outcome::Broke, 2, "/tmp/out/run2_broke.txt"}};
  return report;
}

TEST(ParseJsonDocument, ReadsBackWhatTheDocumentHolds) {
  const auto parsed = parse_json_document(json_document(sample()));
  // The streamed std::get runs only when the assertion fails, that is, when the variant is
  // expected to hold the message; on success it is not evaluated and cannot throw.
  ASSERT_TRUE(std::holds_alternative<SoakReport>(parsed)) << std::get<std::string>(parsed);
  const SoakReport& report = std::get<SoakReport>(parsed);
  // Written again, it is the same document.
  EXPECT_EQ(json_document(report), json_document(sample()));
  // Comparing the two texts cannot notice a field that the writer leaves out of both, so a few
  // values are also checked directly.
  EXPECT_EQ(report.records[1].detail, "timed out after 1 s");
  EXPECT_EQ(report.records[1].exit_code, std::nullopt);
  EXPECT_EQ(report.saved[0].run, 2u);
}

TEST(ParseJsonDocument, NamesWhatIsMissingOrMalformed) {
  const nlohmann::json good = nlohmann::json::parse(json_document(sample()));
  struct Case {
    const char* name;
    void (*change)(nlohmann::json&);
    const char* problem;
  };
  // An unknown outcome is reported under the whole list, "runs", but a missing time under its own
  // name, "seconds".
  const Case cases[] = {
      {"an older document", [](nlohmann::json& d) { d.erase("settle_ms"); },
       "no valid \"settle_ms\""},
      {"a settle window too long", [](nlohmann::json& d) { d["settle_ms"] = 60001; },
       "no valid \"settle_ms\""},
      {"pauses the wrong way round",
       [](nlohmann::json& d) {
         d["hook_delay"] = {{"min_ms", 50}, {"max_ms", 10}};
       },
       "no valid \"hook_delay\""},
      {"a rate above 1", [](nlohmann::json& d) { d["max_failure_rate"] = 1.5; },
       "no valid \"max_failure_rate\""},
      {"an unknown outcome", [](nlohmann::json& d) { d["runs"][0]["outcome"] = "flaky"; },
       "no valid \"runs\""},
      {"a run without its time", [](nlohmann::json& d) { d["runs"][1].erase("seconds"); },
       "no valid \"seconds\""},
      {"no runs", [](nlohmann::json& d) { d.erase("runs"); }, "no valid \"runs\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so one case's damage does not carry over into the next.
    nlohmann::json document = good;
    c.change(document);
    const auto parsed = parse_json_document(document.dump());
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_EQ(std::get<std::string>(parsed), c.problem);
  }
  EXPECT_EQ(std::get<std::string>(parse_json_document("[1, 2]")), "not a JSON object");
  EXPECT_EQ(std::get<std::string>(parse_json_document("{\"runs\": ")), "not a JSON object");
}

}  // namespace
}  // namespace soak
