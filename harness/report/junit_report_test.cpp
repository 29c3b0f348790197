/*
 * Compares whole JUnit documents, recorded by a RecordingTerminal, with expected text, and checks
 * the escaping and name-splitting functions on their own. The table from document_cases() serves
 * three tests: the exact comparison, the schema check, and the write-failure test, which picks its
 * script by index. The CDATA test also sets to_cdata against a second, simpler implementation on
 * random input.
 */
#include "harness/report/junit_report.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "harness/testing/report_test_support.h"
#include "harness/testing/temp_dir.h"

#ifdef _WIN32
// The C runtime names the pipe calls with a leading underscore.
#define popen _popen
#define pclose _pclose
#endif

namespace harness {
namespace {

using testing::begin;
using testing::named;
using testing::ran;
using testing::RecordingTerminal;
using testing::result;
using testing::RunScript;
using testing::slow;

// Holds two writes joined together, the declaration from the run's begin and the first tag from
// its end. Only the concatenated text is compared with it.
const std::string kHead = R"(<?xml version="1.0" encoding="UTF-8"?><testsuites>)";
const std::string kTail = "<system-out/><system-err/></testsuite></testsuites>\n";

// The arguments follow the order of the attributes: failed, total, ignored. All three have the
// same type, so a swapped pair would compile.
std::string suite(std::size_t failed, std::size_t total, std::size_t ignored) {
  return R"(<testsuite name="test" package="test" id="0" errors="0" failures=")" +
         std::to_string(failed) + R"(" tests=")" + std::to_string(total) + R"(" skipped=")" +
         std::to_string(ignored) + R"(" >)";
}

struct DocumentCase {
  const char* name;
  RunScript script;
  // Compared with the report's text in one test and handed to the schema validator in another, so
  // it has to be a complete document.
  std::string expected;
  bool expected_ok;
};

// The order of the entries matters, since the write-failure test takes the second one for its
// script. In that entry the unit, doc and unknown tests fail, which gives failures="3". The
// ignored test counts in skipped="1" but has no testcase, and the slow event leaves no trace. The
// fail-fast entry plays one result out of 3 selected tests and still expects tests="3".
std::vector<DocumentCase> document_cases() {
  TestDescription doc = named("src/lib.rs - frob (line 3)", TestKind::Doc);
  // Without a kind, named() gives an integration test, as the expected class names show.
  TestDescription ignored = named("skipped");
  ignored.ignore = true;
  return {
      {"passing run without show-output",
       {1, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(named("stream_and_hook_check_deliver_exactly_once"), TestResult::passed(), std::nullopt,
            "not shown")},
       kHead + suite(0, 1, 0) +
           R"(<testcase classname="integration" name="stream_and_hook_check_deliver_exactly_once" time="0"/>)" +
           kTail,
       true},
      {"failing run of every kind",
       {6,
        3,
        0,
        false,
        Duration::from_millis(1500),
        {begin(named("mod::sub::case", TestKind::Unit)), slow(named("mod::sub::case")),
         result(named("mod::sub::case", TestKind::Unit), TestResult::failed(),
                Duration::from_millis(1500), "a\n\nb"),
         begin(doc), result(doc, TestResult::failed_with_message("say \"hi\" & <bye>\nnext")),
         begin(named("we\"ird\\name", TestKind::Unknown)),
         result(named("we\"ird\\name", TestKind::Unknown), TestResult::time_limit_exceeded(),
                Duration{2, 0}, "late output"),
         begin(ignored), result(ignored, TestResult::ignored()),
         result(named("b", TestKind::Unit), TestResult::benchmarked({300, 90, 110, 100, 0})),
         begin(named("fine")),
         result(named("fine"), TestResult::passed(), Duration::from_nanos(250'000))}},
       kHead + suite(3, 6, 1) +
           R"(<testcase classname="mod::sub" name="case" time="1.5"><failure type="assert"/>)"
           R"(<system-out><![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]></system-out></testcase>)"
           R"x(<testcase classname="src/lib.rs" name="frob (line 3)" time="0">)x"
           R"(<failure message="say &quot;hi&quot; &amp; &lt;bye>&#xA;next" type="assert"/>)"
           R"(</testcase>)"
           R"(<testcase classname="unknown" name="we&quot;ird\name" time="2">)"
           R"(<failure type="timeout"/></testcase>)"
           R"(<testcase classname="benchmark::root" name="b" time="300" />)"
           R"(<testcase classname="integration" name="fine" time="0.00025"/>)" +
           kTail,
       false},
      {"show-output carries a passing test's output",
       {1, std::nullopt, 0, true, Duration::from_millis(1500),
        ran(named("p"), TestResult::passed(), Duration::from_millis(250), "hello\n")},
       kHead + suite(0, 1, 0) +
           R"(<testcase classname="integration" name="p" time="0.25"><system-out>)"
           R"(<![CDATA[hello]]>&#xA;<![CDATA[]]></system-out></testcase>)" +
           kTail,
       true},
      {"no test",
       {0, std::nullopt, 1, false, Duration::from_millis(1500), {}},
       kHead + suite(0, 0, 0) + kTail,
       true},
      {"fail-fast stop keeps the selected total",
       {3, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(named("first"), TestResult::failed())},
       kHead + suite(1, 3, 0) +
           R"(<testcase classname="integration" name="first" time="0"><failure type="assert"/>)"
           R"(</testcase>)" +
           kTail,
       false},
      {"control characters and invalid UTF-8 become U+FFFD",
       {1, std::nullopt, 0, false, Duration::from_millis(1500),
        ran(named("colours"), TestResult::failed_with_message("bell\x07 \xEF\xBF\xBE"),
            std::nullopt, "\x1b[31mred\x1b[0m \xff\tend\r")},
       kHead + suite(1, 1, 0) +
           "<testcase classname=\"integration\" name=\"colours\" time=\"0\">"
           "<failure message=\"bell\xEF\xBF\xBD \xEF\xBF\xBD\" type=\"assert\"/><system-out>"
           "<![CDATA[\xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m \xEF\xBF\xBD\tend\r]]></system-out>"
           "</testcase>" +
           kTail,
       false},
  };
}

TEST(JunitReport, WritesScriptedRunsAsOneLineDocument) {
  for (const DocumentCase& c : document_cases()) {
    SCOPED_TRACE(c.name);
    RecordingTerminal terminal;
    JunitReport report(terminal);
    const Result<bool> outcome = testing::run_script(report, c.script);
    // Stops here on an error, as the next line dereferences the outcome.
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(*outcome, c.expected_ok);
    EXPECT_EQ(terminal.text, c.expected);
    // The full text does not reveal how it was divided into writes. This checks that the
    // declaration went out as a write of its own.
    EXPECT_EQ(terminal.writes.front(), R"(<?xml version="1.0" encoding="UTF-8"?>)");
  }
}

TEST(JunitReport, WritesOnlyTheDeclarationWhileTestsRun) {
  RecordingTerminal terminal;
  JunitReport report(terminal);
  RunTally tally;
  // An error_code converts to true when it holds an error, so ASSERT_FALSE demands success.
  ASSERT_FALSE(report.on_run_begin(1, std::nullopt));
  ASSERT_FALSE(report.on_test_begin(named("a")));
  ASSERT_FALSE(report.on_test_slow(named("a")));
  ASSERT_FALSE(report.on_test_result(named("a"), TestResult::passed(), std::nullopt, "", tally));
  EXPECT_EQ(terminal.text, R"(<?xml version="1.0" encoding="UTF-8"?>)");
  // The declaration must have been flushed already, not just written, while the tests are still
  // running.
  EXPECT_FALSE(terminal.pending_flush);
}

// Well-formed and valid against the schema a widely used CI plugin checks reports with.
TEST(JunitReport, DocumentsAreValidAgainstTheJunitSchema) {
  const std::string xmllint = XMLLINT_PATH;
  // The validator is optional: without it the test is skipped rather than failed.
  if (xmllint.empty() || !std::filesystem::exists(xmllint)) {
    GTEST_SKIP() << "xmllint is not installed";
  }
  const fixture::TempDir dir;
  const std::filesystem::path file = dir.path() / "junit_report_test.xml";
  // Validates the expected documents, not freshly written ones. The exact comparison above is what
  // ties them to the report's real output.
  for (const DocumentCase& c : document_cases()) {
    SCOPED_TRACE(c.name);
    {
      // The inner block closes the file, and so flushes it, before the validator opens it. Binary
      // mode keeps the line feeds as they are on Windows.
      std::ofstream out(file, std::ios::binary);
      out << c.expected;
    }
    // JUNIT_SCHEMA_PATH has to be a macro for a string literal, because it is joined with its
    // neighbours at compile time. The pipe carries only standard output, so 2>&1 is needed to
    // catch the error messages.
    const std::string command =
        "'" + xmllint + "' --noout --schema '" JUNIT_SCHEMA_PATH "' '" + file.string() + "' 2>&1";
    std::string diagnostics;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    // Reads to the end before closing, so that the messages are complete and the child cannot
    // block on a full pipe.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      diagnostics += buffer;
    }
    // pclose waits for the command and returns its status, which is 0 only for a valid document.
    EXPECT_EQ(pclose(pipe), 0) << diagnostics << c.expected;
  }
}

// The escaping steps exactly as written: the oracle for output without a literal "<![CDATA[".
std::string reference_cdata(std::string text) {
  const auto replace_all = [&](std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
      text.replace(at, from.size(), to);
    }
  };
  // The same order as in to_cdata: the next step inserts "]]>" itself and must not be cut by this
  // one.
  replace_all("]]>", "]]]]><![CDATA[>");
  replace_all("<?", "<]]><![CDATA[?");
  replace_all("\n", "]]>&#xA;<![CDATA[");
  // Drops the sections of empty lines: "a\n\nb" has become "a]]>&#xA;<![CDATA[]]>&#xA;<![CDATA[b"
  // and loses the pair in the middle. A literal opener right before a line feed would be lost the
  // same way, which is why this is no oracle for such input.
  replace_all("<![CDATA[]]>", "");
  // The outer pair is added after the pruning, so the first and last sections stay even when they
  // are empty.
  return "<![CDATA[" + text + "]]>";
}

TEST(JunitReport, WritesCapturedOutputAsCdata) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The input with a NUL needs an explicit length, or the string would end at it. ED A0 80 encodes
  // a surrogate, which is not valid UTF-8, and gives one U+FFFD per byte, whereas the valid
  // three-byte U+FFFE gives just one. DEL and U+0085 are allowed in XML 1.0 and stay.
  const Case cases[] = {
      {"", "<![CDATA[]]>"},
      {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
      {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
      {"a\n\n\nb\n", "<![CDATA[a]]>&#xA;&#xA;&#xA;<![CDATA[b]]>&#xA;<![CDATA[]]>"},
      {"tab\tcr\r\x7f\xC2\x85", "<![CDATA[tab\tcr\r\x7f\xC2\x85]]>"},
      {std::string("\x1b\0\x1f", 3), "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
      {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
      {"\xed\xa0\x80", "<![CDATA[\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
      // A literal section opener before a line feed is kept, not pruned as an empty section.
      {"keep <![CDATA[\nnext", "<![CDATA[keep <![CDATA[]]>&#xA;<![CDATA[next]]>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(to_cdata(c.input), c.expected);
  }

  // Any mix of the characters that take part in the escapes matches the steps as written.
  std::mt19937 random(12345);
  // Has no capital letters, so a literal "<![CDATA[", where the two implementations differ, cannot
  // come up. The bracket is listed twice to make "]]>" more frequent.
  const std::string alphabet = "a]>]<?!\n";
  for (int round = 0; round < 2000; ++round) {
    std::string input;
    // Lengths run from 0 to 11, so empty input is covered too.
    const std::size_t length = random() % 12;
    for (std::size_t i = 0; i < length; ++i) {
      input += alphabet[random() % alphabet.size()];
    }
    SCOPED_TRACE(input);
    EXPECT_EQ(to_cdata(input), reference_cdata(input));
  }
}

TEST(JunitReport, EscapesAttributeValues) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The greater-than sign, the single quote and the backslash need no escape inside a
  // double-quoted value and stay as they are.
  const Case cases[] = {
      {"a&b<c>d\"e\nf'g\\h", "a&amp;b&lt;c>d&quot;e&#xA;f'g\\h"},
      {"tab\tcr\r", "tab\tcr\r"},
      {"\x01\x1b[0m\xff", "\xEF\xBF\xBD\xEF\xBF\xBD[0m\xEF\xBF\xBD"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(xml_attribute_escape(c.input), c.expected);
  }
}

TEST(JunitReport, SplitsClassNamesByKind) {
  struct Case {
    std::string_view name;
    TestKind kind;
    const char* class_name;
    const char* case_name;
  };
  // The separator counts only for some kinds: "a::b" stays whole for integration and unknown
  // tests. In "  x  -  y " the blanks left around both parts are trimmed, and "a - b - c" has
  // three parts, so it is kept whole under "doc".
  const Case cases[] = {
      {"stream_and_hook_check_deliver_exactly_once", TestKind::Integration, "integration",
       "stream_and_hook_check_deliver_exactly_once"},
      {"a::b", TestKind::Integration, "integration", "a::b"},
      {"a::b", TestKind::Unknown, "unknown", "a::b"},
      {"alone", TestKind::Unit, "root", "alone"},
      {"a::b::c", TestKind::Unit, "a::b", "c"},
      {"src/lib.rs - frob (line 3)", TestKind::Doc, "src/lib.rs", "frob (line 3)"},
      {"  x  -  y ", TestKind::Doc, "x", "y"},
      {"no separator", TestKind::Doc, "doc", "no separator"},
      {"a - b - c", TestKind::Doc, "doc", "a - b - c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JunitNames names = split_class_name(named(c.name, c.kind));
    EXPECT_EQ(names.class_name, c.class_name);
    EXPECT_EQ(names.name, c.case_name);
  }
}

TEST(JunitReport, StopsAtTheFirstFailedWriteAndEmptiesTheResults) {
  // The entry with results of every kind, so a write can fail in many different places.
  const RunScript script = document_cases()[1].script;
  testing::expect_each_failure_stops(
      [](RecordingTerminal& t) { return std::make_unique<JunitReport>(t); },
      [&](ReportFormatter& report) {
        return testing::error_of(testing::run_script(report, script));
      });

  // A document written after a failed one holds none of the earlier results.
  RecordingTerminal terminal;
  // Late enough for the declaration to go out and the results to be collected, so the error
  // strikes while on_run_end is writing.
  terminal.fail_at = 3;
  JunitReport report(terminal);
  EXPECT_TRUE(testing::error_of(testing::run_script(report, script)));
  terminal.fail_at.reset();
  // Removes what the failed attempt wrote, so that the final comparison sees the second document
  // alone.
  terminal.text.clear();
  RunTally tally;
  // Called without on_run_begin, which is why the expected text lacks the declaration. An earlier
  // result that was still kept would appear as a testcase.
  ASSERT_TRUE(report.on_run_end(tally).has_value());
  EXPECT_EQ(terminal.text, "<testsuites>" + suite(0, 0, 0) + kTail);
}

}  // namespace
}  // namespace harness
