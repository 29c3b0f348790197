#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "harness/base/duration.h"
#include "harness/platform/environment.h"
#include "harness/runtime/test_table.h"

namespace harness {

enum class IgnoredMode { Normal, Include, Only };
enum class ColorSetting { Auto, Always, Never };
enum class OutputFormat { Pretty, Terse, Json, Junit };

// The warn and critical execution times of one test kind; warn never exceeds critical.
struct TimeThreshold {
  Duration warn;
  Duration critical;
};

struct TimeLimits {
  bool fail_on_excess = false;
  TimeThreshold unit;
  TimeThreshold integration;
  TimeThreshold doc;

  // The limits for a kind; Unknown has fixed limits of 60 s and 120 s.
  TimeThreshold for_kind(TestKind kind) const;
};

// What the command line and the environment ask of one run or listing. Read-only once made.
struct RunSettings {
  bool list = false;
  std::vector<std::string> filters;
  bool exact = false;
  std::vector<std::string> skip;
  IgnoredMode ignored_mode = IgnoredMode::Normal;
  bool exclude_should_panic = false;
  bool force_run_in_process = false;
  bool run_benchmarks = false;
  bool run_tests = true;
  std::optional<std::string> logfile;
  bool no_capture = false;
  std::optional<std::size_t> test_threads;
  ColorSetting color = ColorSetting::Auto;
  OutputFormat format = OutputFormat::Pretty;
  bool show_output = false;
  bool shuffle = false;
  std::optional<std::uint64_t> shuffle_seed;
  std::optional<TimeLimits> time_limits;
  bool fail_fast = false;
};

struct HelpRequested {};

struct CommandLineError {
  std::string message;
};

// Scans and checks the arguments (program path first). Writes the help text and the log-file
// warning to standard output itself; the caller reports a CommandLineError. Invalid values of the
// harness's environment variables are fatal (see failure.h).
std::variant<RunSettings, HelpRequested, CommandLineError> parse_command_line(
    const std::vector<std::string>& args, const Environment& env);

}  // namespace harness
