/*
 * Turns the argument list and an environment lookup into run settings, a request for help, or the
 * first error found. Scanning comes first: it sorts the arguments into one value list per option,
 * parallel to command_line_options(), without judging the values. The checks then read those lists
 * concern by concern, with the permission for unstable features settled first and handed to the
 * readers that need it. Mistakes in arguments travel back as CommandLineError, while malformed
 * time limits or seeds in the environment go to fatal(). Help is answered between the two phases,
 * so a scan error beats it but a bad option value does not.
 */
#include "harness/cli/run_settings.h"

#include <cstddef>
#include <iostream>
#include <limits>

#include "harness/base/text.h"
#include "harness/cli/help_text.h"
#include "harness/runtime/failure.h"

namespace harness {
namespace {

// The reason a number did not parse. Scripts match these reasons, so they keep the wording
// users already know.
std::string_view number_error_text(DecimalError error) {
  switch (error) {
    case DecimalError::Empty:
      return "cannot parse integer from empty string";
    case DecimalError::InvalidDigit:
      return "invalid digit found in string";
    case DecimalError::TooLarge:
      return "number too large to fit in target type";
    case DecimalError::None:
      break;
  }
  // Reached for None. Both callers ask only after a parse has failed, so this empty text never
  // ends up in a message.
  return {};
}

// Compares the length the first byte announces with the whole length: "Z" is 1 and 1, "ab" is 1
// and 2. The test for empty must come first because front() needs a byte.
bool is_one_character(std::string_view name) {
  return !name.empty() && utf8_sequence_length(name.front()) == name.size();
}

// Index into command_line_options() of the option with that short or long name.
std::optional<std::size_t> find_option(std::string_view name, bool short_name) {
  const auto options = command_line_options();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::string_view candidate = short_name ? options[i].short_name : options[i].long_name;
    // An absent name is stored as empty. Without the first test, an argument such as "--=x", whose
    // name is empty, would match the first option that has no long name.
    if (!candidate.empty() && candidate == name) {
      return i;
    }
  }
  return std::nullopt;
}

// The options in scanned form: every value given per option (an empty text per use of a
// flag), and the free arguments.
struct ScannedArguments {
  // Indexed like command_line_options(). The number of entries is the number of uses, which is
  // what the check for repeated options counts.
  std::vector<std::vector<std::string>> given;
  std::vector<std::string> free;

  // Counts uses, not text, so "--logfile=" is present with one empty value.
  bool has(std::string_view long_name) const { return !values(long_name).empty(); }
  const std::vector<std::string>& values(std::string_view long_name) const {
    // The name must be a long name in the option table, since the lookup is dereferenced
    // unchecked. The reference returned points into this object.
    return given[*find_option(long_name, false)];
  }
};

CommandLineError missing_argument(std::string_view name) {
  return {"Argument to option '" + std::string(name) + "' missing"};
}

// Walks the arguments once from left to right, and an error ends the walk at once. Whether a value
// makes sense is left to check_arguments.
std::variant<ScannedArguments, CommandLineError> scan_arguments(
    const std::vector<std::string>& args) {
  const auto options = command_line_options();
  ScannedArguments scanned;
  scanned.given.resize(options.size());
  bool options_ended = false;
  // Element 0 is the program path, so scanning starts at 1. An empty list simply yields nothing.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and becomes a free argument, as does an empty one.
    if (options_ended || arg.size() < 2 || arg.front() != '-') {
      scanned.free.push_back(arg);
      continue;
    }
    if (arg == "--") {
      // The marker itself is dropped, but only the first: "a -- -- -x" gives the free arguments
      // "a", "--" and "-x".
      options_ended = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::string_view body = std::string_view(arg).substr(2);
      const std::size_t equals = body.find('=');
      // Without '=', equals is npos and the whole body is the name. Only the first '=' splits, so
      // "--skip=a=b" has the name "skip" and the value "a=b".
      const std::string_view name = body.substr(0, equals);
      // A single character after two dashes is looked up among the short names, so "--Z" means the
      // same option as "-Z".
      const std::optional<std::size_t> index = find_option(name, is_one_character(name));
      if (!index) {
        return CommandLineError{"Unrecognized option: '" + std::string(name) + "'"};
      }
      if (options[*index].kind == OptionKind::Flag) {
        // Even "--exact=" with nothing after the sign is refused.
        if (equals != std::string_view::npos) {
          return CommandLineError{"Option '" + std::string(name) + "' does not take an argument"};
        }
        scanned.given[*index].emplace_back();
      } else if (equals != std::string_view::npos) {
        scanned.given[*index].emplace_back(body.substr(equals + 1));
      } else if (i + 1 == args.size()) {
        return missing_argument(name);
      } else {
        // The next argument is taken whatever it looks like, even "--" or one that starts with a
        // dash. Advancing i keeps it from being scanned again.
        scanned.given[*index].push_back(args[++i]);
      }
      continue;
    }
    // One dash may introduce several short flags in a row. The first option that takes a value
    // ends the group: "-Zunstable-options" gives Z the value "unstable-options". Here '=' is not
    // special and would become part of the value.
    const std::string_view group = std::string_view(arg).substr(1);
    std::size_t pos = 0;
    while (pos < group.size()) {
      // Steps by whole UTF-8 sequences, so an error message shows a complete character. The length
      // is at least 1, so the loop always moves on.
      const std::string_view letter = group.substr(pos, utf8_sequence_length(group[pos]));
      const std::optional<std::size_t> index = find_option(letter, true);
      if (!index) {
        return CommandLineError{"Unrecognized option: '" + std::string(letter) + "'"};
      }
      // Must happen before a value is taken, as the rest of the group from pos on is that value.
      pos += letter.size();
      if (options[*index].kind == OptionKind::Flag) {
        scanned.given[*index].emplace_back();
        continue;
      }
      if (pos < group.size()) {
        scanned.given[*index].emplace_back(group.substr(pos));
      } else if (i + 1 == args.size()) {
        return missing_argument(letter);
      } else {
        scanned.given[*index].push_back(args[++i]);
      }
      // The value used up either the rest of the group or the next argument, so no letters are
      // left.
      break;
    }
  }
  // Runs after the whole scan, so an unrecognized option or a missing argument anywhere is
  // reported ahead of a repetition.
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].kind != OptionKind::List && scanned.given[i].size() > 1) {
      // The message prefers the long name, even when the user typed the short one.
      const std::string_view name =
          options[i].long_name.empty() ? options[i].short_name : options[i].long_name;
      return CommandLineError{"Option '" + std::string(name) + "' given more than once"};
    }
  }
  return scanned;
}

CommandLineError gated(std::string_view what, std::string_view word) {
  return {"The \"" + std::string(what) + "\" " + std::string(word) +
          " is only accepted on the nightly compiler with -Z unstable-options"};
}

// Reads "warn,critical" in milliseconds: "50,100" warns from 50 ms and is critical from 100 ms.
// The defaults apply only when the variable is unset; an empty value is malformed.
TimeThreshold read_time_threshold(const Environment& env, std::string_view name,
                                  std::uint64_t default_warn, std::uint64_t default_critical) {
  const std::optional<std::string> value = env(name);
  if (!value) {
    return {Duration::from_millis(default_warn), Duration::from_millis(default_critical)};
  }
  const std::size_t comma = value->find(',');
  // What follows relies on fatal() not returning: with no comma, comma + 1 would wrap to 0 and
  // both parts would be the whole text.
  if (comma == std::string::npos) {
    fatal("Duration variable " + std::string(name) +
          " expected to have 2 numbers separated by comma, but got " + *value);
  }
  std::uint64_t millis[2] = {};
  // Splits at the first comma only, so in "50,100,200" the second part is "100,200", which is then
  // refused as a number.
  const std::string_view parts[2] = {std::string_view(*value).substr(0, comma),
                                     std::string_view(*value).substr(comma + 1)};
  for (int i = 0; i < 2; ++i) {
    const ParsedDecimal number = parse_decimal(parts[i]);
    if (number.error != DecimalError::None) {
      fatal("Duration value in variable " + std::string(name) +
            " is expected to be a number, but got " + std::string(parts[i]));
    }
    millis[i] = number.value;
  }
  // Equal limits are allowed.
  if (millis[0] > millis[1]) {
    fatal("Test execution warn time should be less or equal to the critical time");
  }
  return {Duration::from_millis(millis[0]), Duration::from_millis(millis[1])};
}

// A variable that is set to anything but "0" turns its setting on.
bool env_flag(const Environment& env, std::string_view name) {
  const std::optional<std::string> value = env(name);
  // A variable set to the empty string also counts as on.
  return value && *value != "0";
}

// -Z unstable-options, accepted only with TOOLCHAIN_BOOTSTRAP set: whether the unstable flags,
// options and formats may be used.
std::variant<bool, CommandLineError> check_unstable(const ScannedArguments& scanned,
                                                    const Environment& env) {
  // Z is found by its short name here, because values() searches long names only.
  const std::vector<std::string>& z_values = scanned.given[*find_option("Z", true)];
  if (z_values.empty()) {
    return false;
  }
  // Only the presence of the variable counts, so even "0" or an empty value grants permission.
  if (!env("TOOLCHAIN_BOOTSTRAP")) {
    return CommandLineError{"the option `Z` is only accepted on the nightly compiler"};
  }
  if (z_values.front() != "unstable-options") {
    return CommandLineError{"Unrecognized option to `Z`"};
  }
  return true;
}

// The unstable flags, and the time limits that --report-time and --ensure-time read from the
// environment.
std::optional<CommandLineError> read_unstable_flags(const ScannedArguments& scanned,
                                                    const Environment& env, bool unstable,
                                                    RunSettings& settings) {
  // Refuses before any setting is written, so the assignments below need no test of their own.
  // With several of these flags given, the one listed first here is named.
  for (std::string_view flag : {"force-run-in-process", "exclude-should-panic", "fail-fast",
                                "report-time", "ensure-time"}) {
    if (!unstable && scanned.has(flag)) {
      return gated(flag, "flag");
    }
  }
  settings.force_run_in_process = scanned.has("force-run-in-process");
  settings.exclude_should_panic = scanned.has("exclude-should-panic");
  settings.fail_fast = scanned.has("fail-fast");
  // Either flag turns the limits on, and only then are the TEST_TIME_ variables read. A malformed
  // one therefore cannot end a run that does not use them.
  if (scanned.has("report-time") || scanned.has("ensure-time")) {
    TimeLimits limits;
    limits.fail_on_excess = scanned.has("ensure-time");
    limits.unit = read_time_threshold(env, "TEST_TIME_UNIT", 50, 100);
    limits.integration = read_time_threshold(env, "TEST_TIME_INTEGRATION", 500, 1000);
    limits.doc = read_time_threshold(env, "TEST_TIME_DOCTEST", 500, 1000);
    settings.time_limits = limits;
  }
  return std::nullopt;
}

// --shuffle and --shuffle-seed, or else TEST_SHUFFLE and TEST_SHUFFLE_SEED; all unstable.
std::optional<CommandLineError> read_shuffle(const ScannedArguments& scanned,
                                             const Environment& env, bool unstable,
                                             RunSettings& settings) {
  if (!unstable && scanned.has("shuffle")) {
    return gated("shuffle", "flag");
  }
  // Unlike the flag, which is refused above, the variable is silently ignored without permission.
  settings.shuffle = unstable && (scanned.has("shuffle") || env_flag(env, "TEST_SHUFFLE"));

  // A seed on the command line wins, and TEST_SHUFFLE_SEED is then not even read. Giving a seed
  // does not turn shuffling on by itself.
  if (scanned.has("shuffle-seed")) {
    if (!unstable) {
      return gated("shuffle-seed", "option");
    }
    const ParsedDecimal seed = parse_decimal(scanned.values("shuffle-seed").front());
    if (seed.error != DecimalError::None) {
      return CommandLineError{"argument for --shuffle-seed must be a number (error: " +
                              std::string(number_error_text(seed.error)) + ")"};
    }
    settings.shuffle_seed = seed.value;
  } else if (unstable) {
    if (const std::optional<std::string> value = env("TEST_SHUFFLE_SEED")) {
      const ParsedDecimal seed = parse_decimal(*value);
      if (seed.error != DecimalError::None) {
        fatal("TEST_SHUFFLE_SEED is `" + *value + "`, should be a number.");
      }
      settings.shuffle_seed = seed.value;
    }
  }
  return std::nullopt;
}

// What runs or is listed: filters, --exact, --skip, --list, --bench and --test, the ignored
// tests.
std::optional<CommandLineError> read_selection(const ScannedArguments& scanned,
                                               RunSettings& settings) {
  settings.filters = scanned.free;
  settings.exact = scanned.has("exact");
  settings.list = scanned.has("list");
  settings.skip = scanned.values("skip");
  settings.run_benchmarks = scanned.has("bench");
  // Tests run unless --bench stands alone: no flags gives tests, --bench gives benchmarks, and
  // --bench with --test gives both.
  settings.run_tests = !settings.run_benchmarks || scanned.has("test");

  // Neither would be an obvious winner, so the pair is refused before the mode is set; with
  // neither given, the mode keeps its default.
  if (scanned.has("include-ignored") && scanned.has("ignored")) {
    return CommandLineError{"the options --include-ignored and --ignored are mutually exclusive"};
  }
  if (scanned.has("include-ignored")) {
    settings.ignored_mode = IgnoredMode::Include;
  } else if (scanned.has("ignored")) {
    settings.ignored_mode = IgnoredMode::Only;
  }
  return std::nullopt;
}

// How tests run: capture and the number of threads.
std::optional<CommandLineError> read_execution(const ScannedArguments& scanned,
                                               const Environment& env, RunSettings& settings) {
  // Any one source is enough, so TEST_NOCAPTURE=0 cannot undo a flag on the command line.
  settings.no_capture =
      scanned.has("nocapture") || scanned.has("no-capture") || env_flag(env, "TEST_NOCAPTURE");

  if (scanned.has("test-threads")) {
    const ParsedDecimal threads = parse_decimal(scanned.values("test-threads").front());
    // Zero parses without an error, so it needs a test of its own; the parse errors follow with
    // their reason.
    if (threads.error == DecimalError::None && threads.value == 0) {
      return CommandLineError{"argument for --test-threads must not be 0"};
    }
    if (threads.error != DecimalError::None) {
      return CommandLineError{"argument for --test-threads must be a number > 0 (error: " +
                              std::string(number_error_text(threads.error)) + ")"};
    }
    settings.test_threads = threads.value;
  }
  return std::nullopt;
}

// What the report looks like and where else results go: colour, format (--quiet is terse),
// --show-output and the log file.
std::optional<CommandLineError> read_output(const ScannedArguments& scanned, bool unstable,
                                            RunSettings& settings) {
  if (scanned.has("color")) {
    const std::string& color = scanned.values("color").front();
    if (color == "auto") {
      settings.color = ColorSetting::Auto;
    } else if (color == "always") {
      settings.color = ColorSetting::Always;
    } else if (color == "never") {
      settings.color = ColorSetting::Never;
    } else {
      return CommandLineError{"argument for --color must be auto, always, or never (was " + color +
                              ")"};
    }
  }

  // An explicit format outranks --quiet whatever their order: "--quiet --format pretty" is pretty.
  if (scanned.has("format")) {
    const std::string& format = scanned.values("format").front();
    if (format == "pretty") {
      settings.format = OutputFormat::Pretty;
    } else if (format == "terse") {
      settings.format = OutputFormat::Terse;
    } else if (format == "json" || format == "junit") {
      // Only json and junit need permission; an unknown format is reported as such with or without
      // it.
      if (!unstable) {
        return gated(format, "format");
      }
      settings.format = format == "json" ? OutputFormat::Json : OutputFormat::Junit;
    } else {
      return CommandLineError{"argument for --format must be pretty, terse, json or junit (was " +
                              format + ")"};
    }
  } else if (scanned.has("quiet")) {
    settings.format = OutputFormat::Terse;
  }

  settings.show_output = scanned.has("show-output");
  if (scanned.has("logfile")) {
    settings.logfile = scanned.values("logfile").front();
  }
  return std::nullopt;
}

// Checks the scanned arguments concern by concern. The first error found wins, so the order of
// the checks (and of the fatal environment values among them) is part of the behaviour.
std::variant<RunSettings, CommandLineError> check_arguments(const ScannedArguments& scanned,
                                                            const Environment& env) {
  // Comes first because later checks depend on its answer, so a wrong -Z hides any other mistake
  // in option values.
  const std::variant<bool, CommandLineError> unstable_or_error = check_unstable(scanned, env);
  if (const auto* error = std::get_if<CommandLineError>(&unstable_or_error)) {
    return *error;
  }
  const bool unstable = std::get<bool>(unstable_or_error);
  RunSettings settings;
  // A malformed time limit ends the process here, before a bad --color further down could be
  // reported.
  if (auto error = read_unstable_flags(scanned, env, unstable, settings)) {
    return std::move(*error);
  }
  if (auto error = read_shuffle(scanned, env, unstable, settings)) {
    return std::move(*error);
  }
  if (auto error = read_selection(scanned, settings)) {
    return std::move(*error);
  }
  if (auto error = read_execution(scanned, env, settings)) {
    return std::move(*error);
  }
  if (auto error = read_output(scanned, unstable, settings)) {
    return std::move(*error);
  }
  return settings;
}

}  // namespace

TimeThreshold TimeLimits::for_kind(TestKind kind) const {
  switch (kind) {
    case TestKind::Unit:
      return unit;
    case TestKind::Integration:
      return integration;
    case TestKind::Doc:
      return doc;
    case TestKind::Unknown:
      break;
  }
  // Tests of unknown kind get a fixed 60 s to warn and 120 s to critical, which no environment
  // variable changes.
  return {Duration::from_millis(60'000), Duration::from_millis(120'000)};
}

std::variant<RunSettings, HelpRequested, CommandLineError> parse_command_line(
    const std::vector<std::string>& args, const Environment& env) {
  std::variant<ScannedArguments, CommandLineError> scanned = scan_arguments(args);
  if (auto* error = std::get_if<CommandLineError>(&scanned)) {
    return std::move(*error);
  }
  const ScannedArguments& arguments = std::get<ScannedArguments>(scanned);
  // Precedes the checks, so "--help --color=x" still prints the help and leaves the environment
  // unread.
  if (arguments.has("help")) {
    std::cout << help_text(args.empty() ? "..." : args.front()) << std::flush;
    return HelpRequested{};
  }
  std::variant<RunSettings, CommandLineError> checked = check_arguments(arguments, env);
  if (auto* error = std::get_if<CommandLineError>(&checked)) {
    return std::move(*error);
  }
  RunSettings& settings = std::get<RunSettings>(checked);
  // Waits until every check has passed, since the final format decides which stream takes the
  // warning.
  if (arguments.has("logfile")) {
    if (settings.format == OutputFormat::Json || settings.format == OutputFormat::Junit) {
      // A document on standard output must hold nothing but the document.
      std::cerr << "warning: `--logfile` is deprecated\n" << std::flush;
    } else {
      // No line feed: the report's first line continues this one.
      std::cout << "warning: `--logfile` is deprecated" << std::flush;
    }
  }
  // settings is a reference into checked, so without the explicit move the result would be copied.
  return std::move(settings);
}

}  // namespace harness
