/*
 * Tests the picture as text and as a document: svg_picture runs on small hand-made reports, the
 * string is searched for expected or forbidden parts, and the file written to a temporary
 * directory goes to picture_problem, where an empty answer means no problem. xml_text is tested
 * directly.
 */
#include "soak/reporting/svg_picture.h"

#include <gtest/gtest.h>

#include "harness/testing/temp_dir.h"
#include "soak/testing/finished_runs.h"
#include "soak/testing/picture_check.h"

namespace soak {
namespace {

using fixture::finished_run;

TEST(SvgPicture, DrawsEveryShapeOfSoakAsValidXml) {
  struct Case {
    const char* name;
    std::vector<FinishedRun> records;
  };
  // Each case reaches another branch: the empty panels, a single bin, a wall time span of zero,
  // and runs with pauses.
  const Case cases[] = {
      {"no runs", {}},
      {"one run", {finished_run(1, Outcome::Passed, 0.6)}},
      {"the same wall time throughout",
       {finished_run(1, Outcome::Passed, 0.6), finished_run(2, Outcome::Broke, 0.6),
        finished_run(3, Outcome::Passed, 0.6)}},
      {"a sweep",
       {finished_run(1, Outcome::DeliveredTwice, 0.5, 3), finished_run(2, Outcome::Passed, 0.7, 15),
        finished_run(3, Outcome::Passed, 0.6, 38),
        finished_run(4, Outcome::NeverDelivered, 2.7, 59)}},
  };
  const harness::fixture::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoakReport report;
    // Holds markup characters, so the header line proves that the path is escaped.
    report.config.exe = "/opt/a&b <race>/stream_hook_race";
    report.records = c.records;
    const std::string svg = svg_picture(report);
    // A division by zero would print as nan or inf. The search covers the whole picture, so no
    // label or path used here may contain those letters.
    EXPECT_EQ(svg.find("nan"), std::string::npos) << svg;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << svg;
    EXPECT_NE(svg.find("/opt/a&amp;b &lt;race&gt;/stream_hook_race"), std::string::npos);
    EXPECT_EQ(fixture::picture_problem(dir.write(std::string(c.name) + ".svg", svg)), "");
  }
}

TEST(SvgPicture, GivesEachStrategyOfAPortfolioItsFigures) {
  SoakReport report;
  report.config.exe = "/build/tests/stream_hook_race";
  report.config.portfolio = default_portfolio("", "");
  report.records = {finished_run(1, Outcome::Passed, 0.6),
                    finished_run(2, Outcome::DeliveredTwice, 0.6, 10)};
  report.records[0].strategy = Strategy::AsCi;
  report.records[1].strategy = Strategy::OverlapFs;
  const std::string svg = svg_picture(report);
  // The two strategies without runs are listed because they have a share, with an interval of 0 to
  // 100 %. The ">" and "</text>" pin the line as the element's whole text.
  EXPECT_NE(svg.find(">as CI runs it 0 of 1 (0.00 % to 79.35 %); overlap 0 of 0 (0.00 % to "
                     "100.00 %); overlap with fs delays 1 of 1 (20.65 % to 100.00 %); overlap "
                     "with scheduled file calls 0 of 0 (0.00 % to 100.00 %)</text>"),
            std::string::npos)
      << svg;
  const harness::fixture::TempDir dir;
  EXPECT_EQ(fixture::picture_problem(dir.write("portfolio.svg", svg)), "");
}

TEST(XmlText, EscapesMarkupAndReplacesWhatXmlCannotHold) {
  EXPECT_EQ(xml_text("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
  EXPECT_EQ(xml_text("tab\tline\n"), "tab\tline\n");
  // 0x07 is valid UTF-8 and is replaced as a control character, whereas 0xFF below can't occur in
  // UTF-8 and is replaced in decoding.
  EXPECT_EQ(xml_text("bell\x07"), "bell\xEF\xBF\xBD");
  EXPECT_EQ(xml_text("bad\xFF"), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace soak
