/*
 * Turns the command lines of a soak and of a merge into option structs, a request for help or a
 * usage error. parse_options looks each name up in option_table, whose rows know how to read and
 * store a value and how to word its refusal. combination_problem then judges the options as a set,
 * and the defaults that depend on what was given are filled in last. Merge arguments go through a
 * shorter loop of their own that does not use the table.
 */
#include "soak/commands/options.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <set>
#include <string_view>

#include "race/hook_delay.h"
#include "race/milliseconds_setting.h"
#include "sched/schedule.h"
#include "soak/running/race_command.h"

namespace soak {
namespace {

// Decimal digits only, no sign or blank; nullopt when empty or beyond 64 bits.
std::optional<std::uint64_t> parse_whole(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  // With only digits left, overflow is what can still fail: 18446744073709551615 is read, one more
  // is out of range and refused.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "90s", "10m", "2h" or "45" (seconds): more than zero, at most about 31 years.
std::optional<std::chrono::seconds> parse_span(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) {
    // One letter is removed at most, so a lone "s" leaves an empty text, which parse_whole
    // refuses.
    unit = text.back() == 's' ? 1 : text.back() == 'm' ? 60 : 3600;
    text.remove_suffix(1);
  }
  const std::optional<std::uint64_t> count = parse_whole(text);
  constexpr std::uint64_t kMaxSeconds = 1'000'000'000;
  // Dividing the limit instead of multiplying the count keeps a huge count from wrapping round and
  // passing. For hours, 1000000000 / 3600 is 277777, so 277777h is accepted and 277778h is not.
  if (!count || *count == 0 || *count > kMaxSeconds / unit) {
    return std::nullopt;
  }
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*count * unit));
}

// "250ms", "2s" or "0" (seconds), from 0 to kMaxSettle.
std::optional<std::chrono::milliseconds> parse_settle(std::string_view text) {
  std::uint64_t unit = 1000;
  // This test has to come before the one for "s", because "250ms" ends with both; taking off only
  // the "s" would leave "250m", which is no number.
  if (text.ends_with("ms")) {
    unit = 1;
    text.remove_suffix(2);
  } else if (text.ends_with('s')) {
    text.remove_suffix(1);
  }
  const std::optional<std::uint64_t> count = parse_whole(text);
  const auto limit = static_cast<std::uint64_t>(kMaxSettle.count());
  // Zero passes here, unlike in parse_span. The limit is divided by the unit so that the product
  // below cannot overflow.
  if (!count || *count > limit / unit) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*count * unit));
}

// "A..B", or "A" for A..A, each end read by `parse`.
std::optional<HookTimingRange> parse_hook_range(
    std::string_view text, HookTiming timing,
    const std::function<std::optional<std::chrono::milliseconds>(std::string_view)>& parse) {
  // Splits at the first "..", so "-100..40" gives "-100" and "40", while a text without dots
  // serves as both ends.
  const std::size_t dots = text.find("..");
  const std::string_view low = dots == std::string_view::npos ? text : text.substr(0, dots);
  const std::string_view high = dots == std::string_view::npos ? text : text.substr(dots + 2);
  const auto min = parse(low);
  const auto max = parse(high);
  // Equal ends are a valid range; a reversed one such as 40..0 is refused, not swapped.
  if (!min || !max || *min > *max) {
    return std::nullopt;
  }
  return HookTimingRange{static_cast<int>(min->count()), static_cast<int>(max->count()), timing};
}

// Binds the two limits, which gives the one-argument form that parse_hook_range takes as `parse`.
// The lower limit is negative because an offset below zero starts the hook check before the send.
std::optional<std::chrono::milliseconds> parse_hook_offset(std::string_view text) {
  return race::parse_milliseconds(text, -race::kMaxHookOffset, race::kMaxHookOffset);
}

// "0.05" or "5%", from 0 to 1.
std::optional<double> parse_rate(std::string_view text) {
  double scale = 1;
  if (!text.empty() && text.back() == '%') {
    scale = 100;
    text.remove_suffix(1);
  }
  // Keeps out what from_chars would accept for a double: a minus sign, an exponent, "inf" and
  // "nan". A second dot gets past this test, but from_chars stops there and the check of `end`
  // refuses it.
  if (text.empty() || !std::all_of(text.begin(), text.end(),
                                   [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The bound is compared before scaling: "5%" is 5 against 100 and gives 0.05, while "5" is 5
  // against 1 and is refused.
  if (error != std::errc() || end != text.data() + text.size() || value > scale) {
    return std::nullopt;
  }
  return value / scale;
}

// Shared by --duration and --timeout, which both read their value with parse_span. It must read on
// from "<name> must be".
constexpr std::string_view kSpanForm =
    "a positive whole number of seconds, minutes or hours, as in 90s, 10m or 2h";

// One row of option_table, filled by position, so the order of the fields matters. Each row has
// either `store` or `set_flag`: parse_options takes an empty `store` as the mark of a flag and
// then calls `set_flag` without testing it, which would throw if that were empty too.
struct Option {
  // Views a string literal, so it stays valid while parse_options keeps it in its set of seen
  // names.
  std::string_view name;
  // Completes "<name> must be ..." when a value is rejected.
  std::string form;
  // Stores the value in the options; false when it is not valid. Empty for a flag.
  std::function<bool(SoakOptions&, std::string_view)> store;
  // The whole message for a rejected value, when "<name> must be <form>" would not say enough.
  std::function<std::string(std::string_view)> refusal = nullptr;
  // For a flag (no `store`): what it sets.
  std::function<void(SoakOptions&)> set_flag = nullptr;
};

// Built on the first call and then shared, so the iterators parse_options gets from separate calls
// belong to the same vector. An empty `form` is right for a flag, for a row whose `store` takes
// whatever it is given, and for a row with its own `refusal`; in another row the message would
// break off after "must be".
const std::vector<Option>& option_table() {
  static const std::vector<Option> table = {
      {"--runs", "a positive whole number",
       [](SoakOptions& options, std::string_view value) {
         const auto runs = parse_whole(value);
         // The upper bound matters where size_t is narrower than 64 bits: there the cast below
         // would cut the number short.
         if (!runs || *runs == 0 || *runs > std::numeric_limits<std::size_t>::max()) {
           return false;
         }
         options.runs = static_cast<std::size_t>(*runs);
         return true;
       }},
      {"--until-fail", "", nullptr, nullptr,
       [](SoakOptions& options) { options.until_fail = true; }},
      {"--plain", "", nullptr, nullptr, [](SoakOptions& options) { options.plain = true; }},
      {"--replay", "",
       [](SoakOptions& options, std::string_view value) {
         options.replay = std::filesystem::path(value);
         return true;
       }},
      {"--duration", std::string(kSpanForm),
       [](SoakOptions& options, std::string_view value) {
         // A bad value empties the field, but the false returned here ends the parsing, so the
         // emptied options are never handed out.
         options.duration = parse_span(value);
         return options.duration.has_value();
       }},
      {"--jobs", "a positive whole number",
       [](SoakOptions& options, std::string_view value) {
         const auto jobs = parse_whole(value);
         if (!jobs || *jobs == 0 || *jobs > std::numeric_limits<std::size_t>::max()) {
           return false;
         }
         options.jobs = static_cast<std::size_t>(*jobs);
         // parse_options sets most_jobs along with the default number of jobs, and a number given
         // by the user clears it again. The upper limit still holds, because parse_options
         // compares the number with its own parameter and not with this field.
         options.most_jobs.reset();
         return true;
       }},
      {"--exe", "",
       [](SoakOptions& options, std::string_view value) {
         options.exe = std::filesystem::path(value);
         return true;
       }},
      {"--cli", "",
       [](SoakOptions& options, std::string_view value) {
         options.cli = std::filesystem::path(value);
         return true;
       }},
      {"--json", "",
       [](SoakOptions& options, std::string_view value) {
         options.json_file = std::filesystem::path(value);
         return true;
       }},
      {"--svg", "",
       [](SoakOptions& options, std::string_view value) {
         options.svg_file = std::filesystem::path(value);
         return true;
       }},
      {"--junit", "",
       [](SoakOptions& options, std::string_view value) {
         options.junit_file = std::filesystem::path(value);
         return true;
       }},
      {"--markdown", "",
       [](SoakOptions& options, std::string_view value) {
         options.markdown_file = std::filesystem::path(value);
         return true;
       }},
      {"--max-failure-rate", "a fraction from 0 to 1 or a percentage, as in 0.01 or 1%",
       [](SoakOptions& options, std::string_view value) {
         options.max_failure_rate = parse_rate(value);
         return options.max_failure_rate.has_value();
       }},
      {"--hook-delay",
       "A..B in whole milliseconds, A <= B <= " + std::to_string(race::kMaxHookDelay.count()) +
           ", as in 0..100",
       [](SoakOptions& options, std::string_view value) {
         // Shares hook_range with --hook-offset, and only the timing stored in it tells the two
         // apart.
         options.hook_range = parse_hook_range(value, HookTiming::Pause, race::parse_hook_delay);
         return options.hook_range.has_value();
       }},
      {"--hook-offset",
       "A..B in whole milliseconds, " + std::to_string(-race::kMaxHookOffset.count()) +
           " <= A <= B <= " + std::to_string(race::kMaxHookOffset.count()) + ", as in -100..40",
       [](SoakOptions& options, std::string_view value) {
         options.hook_range = parse_hook_range(value, HookTiming::Offset, parse_hook_offset);
         return options.hook_range.has_value();
       }},
      {"--perturb", "cpu, fs or sched",
       [](SoakOptions& options, std::string_view value) {
         options.perturb = perturb::parse_perturb_kind(value);
         return options.perturb.has_value();
       }},
      {"--fs-delay", "",
       [](SoakOptions& options, std::string_view value) {
         // `store` can only answer true or false, so the reason for a refusal is lost here; the
         // row's `refusal` parses the same value again to get the message.
         const auto delay = perturb::parse_fs_max_delay(value);
         if (delay) {
           options.fs_delay = *delay;
         }
         // A name is accepted once per command line, so the field was still empty before this call
         // and now has a value only if this one was valid. The two --sched rows rely on the same
         // rule.
         return options.fs_delay.has_value();
       },
       [](std::string_view value) { return perturb::parse_fs_max_delay(value).message(); }},
      {"--sched-depth", "a whole number from 1 to " + std::to_string(sched::kMaxDepth),
       [](SoakOptions& options, std::string_view value) {
         const auto depth = parse_whole(value);
         if (depth && *depth >= 1 && *depth <= sched::kMaxDepth) {
           options.sched_depth = static_cast<std::size_t>(*depth);
         }
         return options.sched_depth.has_value();
       }},
      {"--sched-points", "a whole number from 1 to 100000",
       [](SoakOptions& options, std::string_view value) {
         const auto points = parse_whole(value);
         // The form text of this row repeats the bound, so the two have to change together.
         if (points && *points >= 1 && *points <= 100000) {
           options.sched_points = static_cast<std::size_t>(*points);
         }
         return options.sched_points.has_value();
       }},
      {"--seed", "a whole number from 0 to 18446744073709551615",
       [](SoakOptions& options, std::string_view value) {
         // "0" is a seed like any other: it gives an optional that holds zero, and has_value is
         // true.
         options.seed = parse_whole(value);
         return options.seed.has_value();
       }},
      {"--output-dir", "",
       [](SoakOptions& options, std::string_view value) {
         options.output_dir = std::filesystem::path(value);
         return true;
       }},
      {"--timeout", std::string(kSpanForm),
       [](SoakOptions& options, std::string_view value) {
         options.timeout = parse_span(value);
         return options.timeout.has_value();
       }},
      {"--settle", "from 0 to 60s, as in 0, 250ms or 2s",
       [](SoakOptions& options, std::string_view value) {
         const auto settle = parse_settle(value);
         // A bad value leaves the earlier setting in place. Validity has to be read from the local
         // `settle`, as options.settle holds a duration either way.
         options.settle = settle.value_or(options.settle);
         return settle.has_value();
       }},
  };
  return table;
}

// Options given together that exclude or need each other; nullopt when none are.
std::optional<UsageError> combination_problem(const SoakOptions& options,
                                              const std::set<std::string_view>& seen) {
  // Asks `seen` and not hook_range, because both options write that one field and it cannot show
  // that both were given.
  if (seen.contains("--hook-delay") && seen.contains("--hook-offset")) {
    return UsageError{
        "--hook-delay and --hook-offset exclude each other: a run's hook check waits either "
        "for the end of the send or from its start"};
  }
  // An empty optional also differs from Fs, so --fs-delay with no --perturb at all is refused too.
  // The two checks for sched below work the same way.
  if (options.fs_delay && options.perturb != perturb::PerturbKind::Fs) {
    return UsageError{"--fs-delay needs --perturb fs"};
  }
  if (options.sched_depth && options.perturb != perturb::PerturbKind::Sched) {
    return UsageError{"--sched-depth needs --perturb sched"};
  }
  if (options.sched_points && options.perturb != perturb::PerturbKind::Sched) {
    return UsageError{"--sched-points needs --perturb sched"};
  }
  if (options.plain && (options.hook_range || options.perturb)) {
    return UsageError{
        "--plain runs every run as CI runs it, so it excludes --hook-delay, --hook-offset and "
        "--perturb"};
  }
  // This is a list of what is allowed, so an option added to the table is refused beside --replay
  // until it is named here. The set is sorted: with --seed and --exe both given, the message names
  // --exe, whatever their order on the command line.
  if (options.replay) {
    for (const std::string_view name : seen) {
      if (name != "--replay" && name != "--runs" && name != "--jobs") {
        return UsageError{"--replay takes only --runs and --jobs, got '" + std::string(name) + "'"};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Reports the first bad argument from left to right, then a number of jobs above the limit, then a
// bad combination. The defaults for `runs` come after all of these, so the checks see only what
// the user gave.
std::variant<SoakOptions, HelpRequested, UsageError> parse_options(
    const std::vector<std::string>& args, std::size_t processors, std::size_t most_jobs) {
  // Searched for ahead of the parsing, so "--bogus --help" still prints the help. Position does
  // not count either: in "--json -h" the "-h" is a request for help and not a file name.
  if (std::find_if(args.begin(), args.end(), [](const std::string& arg) {
        return arg == "-h" || arg == "--help";
      }) != args.end()) {
    return HelpRequested{};
  }
  SoakOptions options;
  // A zero for either count is taken as one. The default is capped by most_jobs, so a machine with
  // room for 6 runs starts with at most 6, however many processors it has.
  most_jobs = std::max<std::size_t>(most_jobs, 1);
  options.jobs = std::min(std::max<std::size_t>(processors, 1) * kJobsPerProcessor, most_jobs);
  options.most_jobs = most_jobs;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("-") || arg == "-" || arg == "--") {
      return UsageError{"unexpected argument '" + std::string(arg) + "'"};
    }
    // The one short option, -h, was dealt with above, so whatever is left with a single dash is
    // unknown.
    if (!arg.starts_with("--")) {
      return UsageError{"unknown option '" + std::string(arg) + "'"};
    }
    // Only the first "=" separates, so "--json=a=b" names the file "a=b". Without one, `equals` is
    // npos and substr returns the whole argument as the name.
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const auto option = std::find_if(option_table().begin(), option_table().end(),
                                     [&](const Option& o) { return o.name == name; });
    if (option == option_table().end()) {
      return UsageError{"unknown option '" + std::string(name) + "'"};
    }
    // insert reports false for a name already in the set, which refuses a repeated flag as well as
    // a repeated value.
    if (!seen.insert(option->name).second) {
      return UsageError{"option '" + std::string(name) + "' given more than once"};
    }
    if (!option->store) {
      // Looks for the sign and not for a value, so "--plain=" is refused as well.
      if (equals != std::string_view::npos) {
        return UsageError{"option '" + std::string(name) + "' takes no value"};
      }
      option->set_flag(options);
      continue;
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      // Takes the next argument whatever it starts with, which lets "--hook-offset -100..40" work
      // without "=". Advancing `i` keeps the loop from reading the value as an option.
      value = args[++i];
    }
    // Covers "--runs=", an empty argument after the name and a name that ends the command line, so
    // no `store` function is called with an empty value.
    if (value.empty()) {
      return UsageError{"option '" + std::string(name) + "' needs a value"};
    }
    if (!option->store(options, value)) {
      return UsageError{option->refusal ? option->refusal(value)
                                        : std::string(name) + " must be " + option->form +
                                              ", got '" + std::string(value) + "'"};
    }
  }
  // Only a number given with --jobs can fail here, since the default was capped above.
  if (options.jobs > most_jobs) {
    return UsageError{"--jobs must be at most " + std::to_string(most_jobs) +
                      ", the runs at once that this machine's limits on processes and "
                      "descriptors allow, got '" +
                      std::to_string(options.jobs) + "'"};
  }
  if (auto problem = combination_problem(options, seen)) {
    return *problem;
  }
  // Has to come before the test below: it fills `runs`, so a replay gets kDefaultReplays and not
  // kDefaultRuns.
  if (options.replay) {
    options.runs = options.runs.value_or(kDefaultReplays);
  }
  // With --until-fail or --duration alone, `runs` stays empty, which means that no count was asked
  // for.
  if (!options.runs && !options.until_fail && !options.duration) {
    options.runs = kDefaultRuns;
  }
  return options;
}

// True when the user fixed neither the timing nor the perturbation. Other options, such as --seed
// or --runs, have no say in it.
bool uses_portfolio(const SoakOptions& options) {
  return !options.plain && !options.hook_range && !options.perturb;
}

// Handles help inside the loop, unlike parse_options, so the first argument that settles the
// matter wins: "--help --bogus" gives the help, "--bogus --help" the error.
std::variant<MergeOptions, HelpRequested, UsageError> parse_merge_options(
    const std::vector<std::string>& args) {
  MergeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      return HelpRequested{};
    }
    // Files and options may come in any order. A lone "-" is kept as a file name, while "--" goes
    // on and is refused as an unknown option.
    if (!arg.starts_with("-") || arg == "-") {
      options.files.emplace_back(arg);
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    // Pointing at the field lets the checks and the assignment below be written once for all four
    // options; null marks an unknown name.
    std::optional<std::filesystem::path>* target = name == "--json"       ? &options.json_file
                                                   : name == "--svg"      ? &options.svg_file
                                                   : name == "--junit"    ? &options.junit_file
                                                   : name == "--markdown" ? &options.markdown_file
                                                                          : nullptr;
    if (target == nullptr) {
      return UsageError{"unknown option '" + std::string(name) + "' for merge"};
    }
    // A field that holds a value shows that its option was already given, so no set of seen names
    // is needed.
    if (*target) {
      return UsageError{"option '" + std::string(name) + "' given more than once"};
    }
    // Advancing `i` uses up the value: in "a.json --json out.json" only a.json is added to the
    // documents to merge.
    const std::string_view value = equals != std::string_view::npos ? arg.substr(equals + 1)
                                   : i + 1 < args.size()            ? std::string_view(args[++i])
                                                                    : std::string_view();
    if (value.empty()) {
      return UsageError{"option '" + std::string(name) + "' needs a value"};
    }
    *target = std::filesystem::path(value);
  }
  // A single document is enough, but output options alone are not.
  if (options.files.empty()) {
    return UsageError{"merge needs the JSON documents of one or more soaks"};
  }
  return options;
}

// Joins raw string pieces, whose line breaks and indentation are printed as they stand. Figures
// added with std::to_string follow their constants; those written out in the text, such as the
// default number of runs, have to be changed by hand.
std::string help_text() {
  // Asked of race_command_line instead of being written out, so the command shown in the help
  // follows changes made there.
  const std::string race_line = race_command_line("stream_hook_race");
  return R"(Usage: race_soak [OPTIONS]
       race_soak --replay FILE [--runs N] [--jobs J]
       race_soak merge FILE... [--json FILE] [--svg FILE] [--junit FILE] [--markdown FILE]

Runs the stream_hook_race race test many times, several at once, and reports how often it fails,
with what confidence, and at which timings. With no timing or perturbation option each run draws
a strategy (repeatably, from --seed): about a quarter run as CI runs the race, the rest hunt,
their hook checks overlapping the send, a third of those with the CLI's file calls delayed (fs,
Linux, bounded per run) and a third with one of them held (sched, Linux, bounded); the summary
gives each strategy's figures, and any failure fails the soak. `--replay` reruns the run whose
output a soak saved in FILE, N times (default )" +
         std::to_string(kDefaultReplays) + R"(), and says how often it fails again. `merge`
reports the JSON documents of soaks run elsewhere (CI jobs, other machines) as one soak of all
their runs; it refuses soaks that were interrupted or whose portfolios, timings, perturbations,
settle windows or maximum failure rates differ.

Options:
  --runs N               run the race N times (default 100 when neither --until-fail nor
                         --duration is given)
  --until-fail           stop starting runs after the first failure
  --duration TIME        stop starting runs after TIME, as in 90s, 10m or 2h
  --jobs J               run J races at once (default: )" +
         std::to_string(kJobsPerProcessor) + R"( per processor to start, raised while
                         the throughput rises and the runs stay as quick)
  --plain                run every run as CI runs it: the race's own pause, no perturbation
  --exe PATH             the race executable to run (default: the stream_hook_race beside
                         race_soak)
  --cli PATH             the vesk CLI every run drives (RACE_VESK_CLI), in place of the one
                         the race executable was built for; named with its SHA-256 in every
                         report (default: RACE_VESK_CLI if set, else the build's CLI)
  --hook-delay A..B      give each run a random pause of A to B milliseconds between send and
                         hook check (RACE_HOOK_DELAY_MS) and show the failure rate per 10 ms
  --hook-offset A..B     instead, start each run's hook check a random A to B milliseconds
                         after the start of the send, as in -100..40 (RACE_HOOK_OFFSET_MS;
                         below zero the hook check starts first), so that it can overlap the
                         send, and show the failure rate per 10 ms
  --seed N               seed the random timings of --hook-delay or --hook-offset and of
                         --perturb (default: a random seed, printed)
  --perturb KIND         widen the windows inside the CLI without knowing its code: cpu (busy
                         threads at random niceness beside the runs), fs (Linux: a random
                         delay before the CLI's rename, renameat, open, openat, unlink and
                         write calls, through a preloaded library) or sched (Linux: a seccomp
                         filter holds one of each run's CLI file calls in the sandbox home
                         until another CLI process has used the same mailbox, at most )" +
         std::to_string(sched::kDefaultHoldBound.count()) + R"( ms,
                         and the summary states what the clean runs prove)
  --fs-delay D           with --perturb fs, delay each call up to D milliseconds, as in 2 or
                         0.5 (default )" +
         std::to_string(perturb::kDefaultFsDelay.count() / 1000) + R"()
  --sched-depth N        with --perturb sched, hold N calls per run (default )" +
         std::to_string(sched::kDefaultDepth) + R"()
  --sched-points K       with --perturb sched, draw each run's change points among its first K
                         scheduling points instead of learning K from the first runs; a run
                         repeats its schedule with the same --seed, --sched-points and number
  --settle TIME          after the token is first seen, watch both outputs this long for a
                         late second delivery (RACE_SETTLE_MS), as in 0, 250ms or 2s
                         (default )" +
         std::to_string(kDefaultSettle.count()) + R"(ms)
  --max-failure-rate R   pass when the failure rate is shown to be at most R, as in 0.01 or 1%,
                         instead of only when no run failed; start no more runs once it is
                         shown either way (a 95 % confidence sequence, which holds however
                         often the soak looks); with strategies drawn, R judges the runs made
                         as CI runs them, and any failure of a hunting strategy still fails
  --timeout TIME         stop a run that takes longer than TIME and count it as broken
                         (default: the longest a correct run may take, about 2 minutes
                         and the longest pause or offset)
  --output-dir DIR       save the whole output of the first failing run of each kind in DIR
                         (default: a new directory in the temporary directory), headed by
                         the command that reruns that run
  --json FILE            also write the summary and every run to FILE as JSON
  --svg FILE             also draw the failure rate per pause or offset band and the wall
                         times in FILE
  --junit FILE           also write the verdict as a JUnit XML document for CI dashboards
  --markdown FILE        also write the verdict as Markdown for a CI job summary (as
                         $GITHUB_STEP_SUMMARY)
  -h, --help             print this help

Each run is `)" +
         race_line + "` with " + std::string(kGateVariable) + R"(=1,
and its outcome comes from that JSON event stream: passed, delivered twice, never delivered, a
CLI step failed, or the run itself broke or timed out. No run inherits the harness's variables
that would change its report (TEST_NOCAPTURE, TEST_THREADS, TEST_SHUFFLE, MIN_STACK, ...) or
RACE_HOOK_DELAY_MS, RACE_HOOK_OFFSET_MS and RACE_SETTLE_MS, which only the options above set.

Exit status: 0 when no run failed (with --max-failure-rate: when the rate is shown to be at
most R; with --replay: when no rerun failed), 1 otherwise, 2 for a usage error, a system where
--perturb sched cannot work or a CLI that --perturb fs or sched cannot reach, 128 + the signal's
number when stopped by SIGINT, SIGTERM or SIGHUP (130, 143, 129).
)";
}

}  // namespace soak
