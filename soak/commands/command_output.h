#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "soak/reporting/soak_report.h"

namespace soak {

// Writes all of `text` to `stream` and flushes it; a failed write is ignored.
void print(const std::string& text, std::FILE* stream = stdout);

// Prints "error: <message>" to standard error; the exit status of a usage error, 2.
int usage_error(const std::string& message);

// Where the documents of a report go, each when given.
struct ReportFiles {
  std::optional<std::filesystem::path> json;
  std::optional<std::filesystem::path> svg;
  std::optional<std::filesystem::path> junit;
  std::optional<std::filesystem::path> markdown;
};

// Prints the summary of `report` and writes its JSON document, picture, JUnit document and
// Markdown summary to the files given. The exit status: the report's, or 2 when a file cannot be
// written (with "error: cannot write ..." on standard error), which is then left as it was.
int finish_report(const SoakReport& report, const ReportFiles& files);

}  // namespace soak
