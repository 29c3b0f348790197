/*
 * Builds a JUnit XML document from the callbacks of a test run. The suite's opening tag carries
 * the final counts, so on_run_begin writes just the declaration, on_test_result stores a copy of
 * each result, and on_run_end writes the rest in the order the results arrived. Names, messages
 * and captured output pass through xml_text before they are escaped, either for an attribute or as
 * CDATA.
 */
#include "harness/report/junit_report.h"

#include <utility>

#include "harness/base/text.h"
#include "harness/report/report_text.h"

namespace harness {
namespace {

// Valid UTF-8 in, with the characters that XML 1.0 admits nowhere (C0 controls but tab, line
// feed and carriage return; U+FFFE; U+FFFF) replaced: even a character reference to one makes
// the document ill-formed.
std::string replace_xml_forbidden(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // for control characters.
    const auto byte = static_cast<unsigned char>(text[i]);
    // The second branch below catches EF BF BE and EF BF BF, the encodings of U+FFFE and U+FFFF.
    // The replacement character itself, EF BF BD, sorts just under that range and is kept.
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out += kReplacementCharacter;
    } else if (byte == 0xEF && text.substr(i, 3) >= "\xEF\xBF\xBE" &&
               text.substr(i, 3) <= "\xEF\xBF\xBF") {
      out += kReplacementCharacter;
      // Skips two bytes, and the loop's own step takes the third, so the sequence yields one
      // replacement.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string xml_text(std::string_view bytes) {
  // Decoding comes first because the replacement step relies on valid UTF-8.
  return replace_xml_forbidden(decode_utf8_lossy(bytes));
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Goes on behind the inserted text. The replacement for "]]>" contains "]]>" itself, so
    // searching from the old position would never end.
    at += to.size();
  }
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  const std::size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

// The parts are views into text, which must outlive them. There is always at least one part, as an
// empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Expects a value that is already escaped. The leading space lets attributes be joined directly.
std::string attribute(std::string_view key, std::string_view value) {
  return " " + std::string(key) + "=\"" + std::string(value) + "\"";
}

}  // namespace

JunitNames split_class_name(const TestDescription& desc) {
  switch (desc.kind) {
    case TestKind::Integration:
      return {"integration", std::string(desc.name)};
    case TestKind::Unknown:
      return {"unknown", std::string(desc.name)};
    case TestKind::Unit: {
      // The last separator counts: "a::b::c" gives class "a::b" and name "c".
      const std::size_t last = desc.name.rfind("::");
      if (last == std::string_view::npos) {
        return {"root", std::string(desc.name)};
      }
      return {std::string(desc.name.substr(0, last)), std::string(desc.name.substr(last + 2))};
    }
    case TestKind::Doc: {
      const std::vector<std::string_view> parts = split(desc.name, " - ");
      if (parts.size() != 2) {
        return {"doc", trimmed(desc.name)};
      }
      return {trimmed(parts[0]), trimmed(parts[1])};
    }
  }
  // Reached only when the kind holds a value outside the cases above.
  return {"unknown", std::string(desc.name)};
}

std::string to_cdata(std::string_view bytes) {
  std::string text = xml_text(bytes);
  // "]]>" would end the section early, so it is cut in two: "x]]>y" becomes a section with "x]]"
  // and one with ">y".
  replace_all(text, "]]>", "]]]]><![CDATA[>");
  // Has to follow the step above, which would otherwise cut the "]]>" inserted here once more.
  replace_all(text, "<?", "<]]><![CDATA[?");
  // Each line becomes a section of its own; the empty ones inside are left out, while the first
  // and last always stand. Working per line keeps a literal "<![CDATA[" in the output intact.
  const std::vector<std::string_view> lines = split(text, "\n");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // "a\n\nb" gives a section for a, two line feed references and a section for b. Empty input
    // has one line, both first and last, and gives one empty section.
    const bool end = i == 0 || i + 1 == lines.size();
    if (i != 0) {
      // Stands between the sections, since a reference inside CDATA would be read as plain
      // characters.
      out += "&#xA;";
    }
    if (end || !lines[i].empty()) {
      out += "<![CDATA[" + std::string(lines[i]) + "]]>";
    }
  }
  return out;
}

std::string xml_attribute_escape(std::string_view text) {
  const std::string clean = xml_text(text);
  std::string out;
  out.reserve(clean.size());
  for (char c : clean) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      // A parser turns a literal line feed in an attribute into a space, while the reference
      // survives.
      case '\n':
        out += "&#xA;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

JunitReport::JunitReport(ColorTerminal& out) : out_(out) {}

std::error_code JunitReport::on_listing_begin() {
  return {};
}

std::error_code JunitReport::on_test_listed(const TestDescription& /*desc*/,
                                            std::string_view /*kind_word*/) {
  return {};
}

std::error_code JunitReport::on_listing_end(const ListingTally& /*tally*/) {
  return {};
}

std::error_code JunitReport::on_run_begin(std::size_t /*test_count*/,
                                          std::optional<std::uint64_t> /*shuffle_seed*/) {
  if (std::error_code error = out_.write_all(R"(<?xml version="1.0" encoding="UTF-8"?>)")) {
    return error;
  }
  return out_.flush();
}

std::error_code JunitReport::on_test_begin(const TestDescription& /*desc*/) {
  return {};
}

std::error_code JunitReport::on_test_slow(const TestDescription& /*desc*/) {
  return {};
}

std::error_code JunitReport::on_test_result(const TestDescription& desc, const TestResult& result,
                                            const std::optional<Duration>& exec_time,
                                            std::string_view captured_output,
                                            const RunTally& /*tally*/) {
  // The output arrives as a view and is copied to last until the run ends. A missing time is
  // stored as zero and shows up as time="0".
  results_.push_back({desc, result, exec_time.value_or(Duration{}), std::string(captured_output)});
  return {};
}

Result<bool> JunitReport::on_run_end(const RunTally& tally) {
  const std::error_code error = write_pieces(tally);
  // Comes before the error check, so that a failed write leaves no results behind for a later
  // document.
  results_.clear();
  if (error) {
    return error;
  }
  return tally.failed == 0;
}

std::error_code JunitReport::write_pieces(const RunTally& tally) {
  // The counts come from the tally, not from the stored results: a run of 3 tests stopped after
  // the first still says tests="3".
  std::vector<std::string> head = {
      "<testsuites>", R"(<testsuite name="test" package="test" id="0" errors="0" failures=")" +
                          std::to_string(tally.failed) + R"(" tests=")" +
                          std::to_string(tally.total) + R"(" skipped=")" +
                          std::to_string(tally.ignored) + R"(" >)"};
  for (const std::string& piece : head) {
    if (std::error_code error = out_.write_all(piece)) {
      return error;
    }
  }
  for (const StoredResult& stored : results_) {
    if (std::error_code error = write_test_case(stored, tally.show_output)) {
      return error;
    }
  }
  for (std::string_view piece :
       {"<system-out/>", "<system-err/>", "</testsuite>", "</testsuites>", "\n"}) {
    if (std::error_code error = out_.write_all(piece)) {
      return error;
    }
  }
  return out_.flush();
}

std::error_code JunitReport::write_test_case(const StoredResult& stored, bool show_output) {
  const JunitNames names = split_class_name(stored.desc);
  const std::string name_attributes = attribute("name", xml_attribute_escape(names.name));
  // Leaves the tag open, so each case below chooses between closing it at once and giving it
  // content. The prefix goes in unescaped.
  const auto opening = [&](std::string_view class_prefix, std::string_view time) {
    return "<testcase" +
           attribute("classname",
                     std::string(class_prefix) + xml_attribute_escape(names.class_name)) +
           name_attributes + attribute("time", time);
  };
  const std::string seconds = plain_decimal(stored.time.as_secs_f64());

  std::vector<std::string> pieces;
  const auto add_output = [&](std::string_view open) {
    pieces.emplace_back(open);
    pieces.push_back(to_cdata(stored.output));
    pieces.push_back("</system-out>");
  };
  switch (stored.result.kind) {
    case ResultKind::Passed:
      pieces.push_back(opening("", seconds));
      // show_output matters only for passed tests; failed ones carry their output whenever there
      // is some.
      if (!stored.output.empty() && show_output) {
        add_output("><system-out>");
        pieces.push_back("</testcase>");
      } else {
        pieces.push_back("/>");
      }
      break;
    case ResultKind::Failed:
    case ResultKind::FailedWithMessage:
      pieces.push_back(opening("", seconds) + ">");
      if (stored.result.kind == ResultKind::Failed) {
        pieces.push_back(R"(<failure type="assert"/>)");
      } else {
        pieces.push_back(R"(<failure message=")" + xml_attribute_escape(stored.result.message) +
                         R"(" type="assert"/>)");
      }
      if (!stored.output.empty()) {
        add_output("<system-out>");
      }
      pieces.push_back("</testcase>");
      break;
    // Captured output is not written for this kind.
    case ResultKind::TimeLimitExceeded:
      pieces.push_back(opening("", seconds) + ">");
      pieces.push_back(R"(<failure type="timeout"/>)");
      pieces.push_back("</testcase>");
      break;
    case ResultKind::Benchmarked:
      // The time is the benchmark's sum as it stands, not the stored duration: a sum of 300 gives
      // time="300".
      pieces.push_back(opening("benchmark::", plain_decimal(stored.result.bench.sum)) + " />");
      break;
    // Adds no element; an ignored test appears only in the suite's skipped count.
    case ResultKind::Ignored:
      break;
  }
  for (const std::string& piece : pieces) {
    if (std::error_code error = out_.write_all(piece)) {
      return error;
    }
  }
  return {};
}

}  // namespace harness
