#include "soak/commands/command_output.h"

#include "soak/reporting/document_file.h"
#include "soak/reporting/exit_status.h"
#include "soak/reporting/json_document.h"
#include "soak/reporting/junit_document.h"
#include "soak/reporting/markdown_document.h"
#include "soak/reporting/summary_text.h"
#include "soak/reporting/svg_picture.h"

namespace soak {

void print(const std::string& text, std::FILE* stream) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int usage_error(const std::string& message) {
  print("error: " + message + "\n", stderr);
  return 2;
}

namespace {

// Writes `document` to `file` when one is given; a failure is printed and makes the status 2:
// the soak's report is not whole, whatever its verdict.
int write_document(const std::optional<std::filesystem::path>& file, const std::string& document,
                   int status) {
  if (!file) {
    return status;
  }
  if (const std::error_code error = write_document_file(*file, document)) {
    print("error: cannot write " + file->string() + ": " + error.message() + "\n", stderr);
    return 2;
  }
  return status;
}

}  // namespace

int finish_report(const SoakReport& report, const ReportFiles& files) {
  // Worked out once: the summary, the documents and the exit status all read the same figures.
  const Figures figures = figures_of(report.records);
  print(summary_text(report, figures));
  int status =
      write_document(files.json, json_document(report, figures), exit_status(report, figures));
  status = write_document(files.svg, svg_picture(report, figures), status);
  status = write_document(files.junit, junit_document(report, figures), status);
  return write_document(files.markdown, markdown_document(report, figures), status);
}

}  // namespace soak
