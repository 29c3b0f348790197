/*
 * Turns settings into a concrete ReportFormatter, one way for runs and another for listings. For a
 * run, colour is settled first by use_color and the concurrency is reduced to a yes or no, then
 * the format picks the class to build. A listing skips both steps and passes fixed values instead.
 */
#include "harness/driver/report_choice.h"

#include "harness/report/json_report.h"
#include "harness/report/junit_report.h"
#include "harness/report/pretty_report.h"
#include "harness/report/terse_report.h"

namespace harness {

bool use_color(ColorSetting color, bool stdout_is_console, bool no_capture) {
  switch (color) {
    case ColorSetting::Always:
      return true;
    case ColorSetting::Never:
      return false;
    case ColorSetting::Auto:
      break;
  }
  // Auto needs both conditions: a console with no_capture set still gives false.
  return stdout_is_console && !no_capture;
}

std::unique_ptr<ReportFormatter> make_run_report(const RunSettings& settings,
                                                 std::size_t concurrency, ColorTerminal& out,
                                                 bool stdout_is_console) {
  const bool color = use_color(settings.color, stdout_is_console, settings.no_capture);
  // A concurrency of 1 counts as single-threaded, 2 or more as multithreaded.
  const bool multithreaded = concurrency > 1;
  switch (settings.format) {
    case OutputFormat::Pretty:
      return std::make_unique<PrettyReport>(out, color, multithreaded, settings.time_limits);
    case OutputFormat::Terse:
      return std::make_unique<TerseReport>(out, color, multithreaded);
    case OutputFormat::Json:
      return std::make_unique<JsonReport>(out);
    case OutputFormat::Junit:
      return std::make_unique<JunitReport>(out);
  }
  // A format that matches no case gives a null pointer rather than a default report.
  return nullptr;
}

std::unique_ptr<ReportFormatter> make_list_report(OutputFormat format, ColorTerminal& out) {
  switch (format) {
    case OutputFormat::Pretty:
    case OutputFormat::Junit:
      return std::make_unique<PrettyReport>(out, false, false, std::nullopt);
    case OutputFormat::Terse:
      return std::make_unique<TerseReport>(out, false, false);
    case OutputFormat::Json:
      return std::make_unique<JsonReport>(out);
  }
  return nullptr;
}

}  // namespace harness
