/*
 * Compares the JUnit and Markdown documents of four hand-built reports with golden files, and
 * checks the JUnit ones against the schema where xmllint is available. The reports use fixed
 * seeds, durations and outcomes, so that a document changes only when its writer or its report
 * does. clean_report is the base that the portfolio and interrupted reports modify, so a change to
 * it shows in the golden files of all three. The last test covers Markdown escaping by itself.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "harness/testing/golden.h"
#include "harness/testing/temp_dir.h"
#include "soak/reporting/junit_document.h"
#include "soak/reporting/markdown_document.h"
#include "soak/testing/finished_runs.h"
#include "soak/testing/junit_check.h"

namespace soak {
namespace {

using namespace std::chrono_literals;
using fixture::finished_run;
using harness::fixture::expect_golden;

const std::filesystem::path kGoldenDir = SOAK_GOLDEN_DIR;

// Pauses drawn from 0 to 50 ms; one double delivery and one broken run, each saved, and names
// that need escaping in XML and Markdown.
SoakReport failing_report() {
  SoakReport report;
  report.config.exe = "/build/tests/stream_hook_race";
  report.config.exe_sha256 = "7e073d8a";
  report.config.cli = CliIdentity{"/opt/a&b <vesk>/vesk", "9f86d081"};
  report.config.jobs = 2;
  report.config.hook_range = HookTimingRange{0, 50};
  report.config.seed = 12345;
  report.config.settle = 300ms;
  // Pauses 15 and 12 fall in the same 10..19 band, one passed and one broken, while 41 and 5 each
  // have a band to themselves.
  report.records = {
      finished_run(1, Outcome::Passed, 0.6, 41), finished_run(2, Outcome::DeliveredTwice, 0.5, 5),
      finished_run(3, Outcome::Passed, 0.8, 15), finished_run(4, Outcome::Broke, 0.7, 12)};
  report.elapsed_seconds = 1.34;
  report.saved = {{Outcome::DeliveredTwice, 2, "shard-1/failures/run2_delivered_twice.txt"},
                  {Outcome::Broke, 4, "shard-1/failures/run4_broke.txt"}};
  return report;
}

SoakReport clean_report() {
  SoakReport report;
  report.config.exe = "/build/tests/stream_hook_race";
  report.config.jobs = 4;
  report.config.seed = 7;
  report.config.settle = 300ms;
  // Runs are numbered from 1, so records[i] holds run i + 1. The portfolio report relies on this
  // and on there being at least five runs.
  for (std::size_t i = 1; i <= 20; ++i) {
    report.records.push_back(finished_run(i, Outcome::Passed, 0.9));
  }
  report.elapsed_seconds = 4.5;
  return report;
}

// The default portfolio: a double delivery under the overlap, none as CI runs it.
SoakReport ci_portfolio_report() {
  SoakReport report = clean_report();
  report.config.portfolio = default_portfolio("", "");
  report.config.portfolio->perturbation = "fs: up to 10 ms before rename, open, write";
  report.config.portfolio->schedule = "sched: 1 change point per run, each held at most 250 ms";
  const Strategy strategies[] = {Strategy::AsCi, Strategy::Overlap, Strategy::OverlapFs,
                                 Strategy::OverlapSched};
  for (FinishedRun& record : report.records) {
    // Run 1 gets Overlap, run 2 OverlapFs, run 3 OverlapSched and run 4 AsCi, then it starts over:
    // five runs of each strategy in twenty.
    record.strategy = strategies[record.number % 4];
  }
  report.records[4].outcome = Outcome::DeliveredTwice;  // run 5: the overlap
  report.saved = {{Outcome::DeliveredTwice, 5, "soak-1/failures/run5_delivered_twice.txt"}};
  return report;
}

SoakReport interrupted_report() {
  SoakReport report = clean_report();
  report.stop_signal = SIGINT;
  // Cancelled runs are just a count here; the twenty records stay as they were and none stands for
  // a cancelled run.
  report.cancelled = 3;
  return report;
}

struct DocumentCase {
  const char* name;
  SoakReport report;
};

// The name is also part of the golden files' names, so a new case needs both junit_<name>.xml and
// markdown_<name>.md.
const DocumentCase kCases[] = {
    {"failing", failing_report()},
    {"clean", clean_report()},
    {"interrupted", interrupted_report()},
    {"portfolio", ci_portfolio_report()},
};

TEST(JunitDocument, MatchesTheExpectedDocumentsAndTheSchema) {
  const harness::fixture::TempDir dir;
  for (const DocumentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string document = junit_document(c.report);
    expect_golden(kGoldenDir / ("junit_" + std::string(c.name) + ".xml"), document);
    const std::filesystem::path file = dir.write(std::string(c.name) + ".xml", document);
    const std::optional<std::string> problem = fixture::junit_problem(file);
    // No value means that the check could not be made, which is different from an empty string:
    // that one means the document has no problem.
    if (!problem) {
      GTEST_SKIP() << "this build has no xmllint to check the documents with";
    }
    EXPECT_EQ(*problem, "");
  }
}

TEST(MarkdownDocument, MatchesTheExpectedSummaries) {
  for (const DocumentCase& c : kCases) {
    SCOPED_TRACE(c.name);
    expect_golden(kGoldenDir / ("markdown_" + std::string(c.name) + ".md"),
                  markdown_document(c.report));
  }
}

TEST(MarkdownText, EscapesWhatWouldEndACellOrStartMarkup) {
  EXPECT_EQ(markdown_text("a|b `c` *d* _e_ [f] <g> \\h"),
            "a\\|b \\`c\\` \\*d\\* \\_e\\_ \\[f\\] \\<g\\> \\\\h");
  // The carriage return and the line feed each become a space, hence two; a line break left in
  // would end the table row.
  EXPECT_EQ(markdown_text("two\r\nlines"), "two  lines");
}

}  // namespace
}  // namespace soak
