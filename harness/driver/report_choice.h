#pragma once

#include <cstddef>
#include <memory>

#include "harness/cli/run_settings.h"
#include "harness/report/report_formatter.h"
#include "harness/terminal/color_terminal.h"

namespace harness {

// Whether the console reports colour: always, never, or with `Auto` only when standard output
// is a console and capture is on.
bool use_color(ColorSetting color, bool stdout_is_console, bool no_capture);

// The report of a run in the format the settings choose, writing through `out`.
std::unique_ptr<ReportFormatter> make_run_report(const RunSettings& settings,
                                                 std::size_t concurrency, ColorTerminal& out,
                                                 bool stdout_is_console);

// The lister of a format: pretty for pretty and JUnit, terse, or JSON; never coloured.
std::unique_ptr<ReportFormatter> make_list_report(OutputFormat format, ColorTerminal& out);

}  // namespace harness
