/*
 * Carries a merge from arguments to report: parse, check the output files, read the inputs, merge
 * them, then hand the result to finish_report. Each step starts only when the one before it
 * succeeded, and a failure ends the command through usage_error with status 2.
 */
#include "soak/commands/merge_command.h"

#include <variant>

#include "process/file_io.h"
#include "soak/commands/command_output.h"
#include "soak/commands/options.h"
#include "soak/commands/preflight.h"
#include "soak/reporting/json_document_reader.h"
#include "soak/reporting/merge.h"

namespace soak {
namespace {

// Each named document read as a soak's report, or the first that cannot be.
harness::Expected<std::vector<NamedReport>> read_soaks(const MergeOptions& options) {
  std::vector<NamedReport> soaks;
  // Stops at the first bad file: given a, b and c with b unreadable, c is never opened.
  for (const std::filesystem::path& file : options.files) {
    const harness::Result<std::string> text = process::read_utf8_file(file);
    if (!text) {
      return harness::Unexpected{"cannot read " + file.string() + ": " + text.error().message()};
    }
    auto parsed = parse_json_document(*text);
    if (!parsed) {
      return harness::Unexpected{file.string() +
                                 " is not the JSON document of a soak: " + parsed.message()};
    }
    // Moves the report out, so `parsed` must not be used after this.
    soaks.push_back({file.string(), std::move(*parsed)});
  }
  return soaks;
}

}  // namespace

int run_merge_command(const std::vector<std::string>& args) {
  const auto parsed = parse_merge_options(args);
  if (std::holds_alternative<HelpRequested>(parsed)) {
    print(help_text());
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    return usage_error(error->message);
  }
  // Help and errors have returned by now, so std::get cannot throw.
  const MergeOptions& options = std::get<MergeOptions>(parsed);
  // Comes before the inputs are read, so a refused output file costs no parsing.
  if (const auto checked = check_documents(options.json_file, options.svg_file); !checked) {
    return usage_error(checked.message());
  }
  if (const auto checked = check_ci_documents(options.junit_file, options.markdown_file);
      !checked) {
    return usage_error(checked.message());
  }
  auto soaks = read_soaks(options);
  if (!soaks) {
    return usage_error(soaks.message());
  }
  auto merged = merge_soaks(*soaks);
  if (!merged) {
    return usage_error(merged.message());
  }
  const SoakReport& report = *merged;
  return finish_report(
      report, {options.json_file, options.svg_file, options.junit_file, options.markdown_file});
}

}  // namespace soak
