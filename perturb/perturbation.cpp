/*
 * Sets up one of three disturbances for a soak and reports what the fs one achieved.
 * Perturbation::start turns the settings into a State that owns either running busy threads or a
 * prepared folder with a counters file; for the sched kind it holds only the settings and their
 * description. For the fs kind, run_environment then gives each run its variables, and those point
 * all runs at the same counters file. delayed_calls reads that file back, and reach_problem and
 * delayed_calls_text judge and print the result. The counters can be read only while the
 * Perturbation lives, because dropping it deletes the folder.
 */
#include "perturb/perturbation.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <system_error>

#include "harness/platform/usable_processors.h"
#include "perturb/busy_threads.h"

namespace perturb {
namespace {

#ifdef __linux__  // Preloading a library into another program is the dynamic linker's, on Linux.
constexpr bool kFsSupported = true;
#else
constexpr bool kFsSupported = false;
#endif

// SplitMix64's finaliser: one seed per run from the soak's seed and the run's number.
std::uint64_t mix(std::uint64_t value) {
  // Unsigned arithmetic wraps at 64 bits, and each step can be undone, so two different inputs
  // never give the same result.
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// describe and Perturbation::start both resolve the count here, so the text shows an actual number
// of threads even when the setting is 0.
std::size_t busy_thread_count(const PerturbSettings& settings) {
  if (settings.cpu_threads != 0) {
    return settings.cpu_threads;
  }
  return harness::usable_processors();
}

// Milliseconds with the decimals that matter: 2000 us is "2", 500 us "0.5", 1 us "0.001".
std::string milliseconds_text(std::chrono::microseconds span) {
  std::string text = std::to_string(span.count() / 1000);
  if (const auto rest = span.count() % 1000; rest != 0) {
    std::string decimals = std::to_string(rest);
    // The remainder needs its leading zeros back before the trailing ones go: 1050 us leaves 50,
    // which becomes "050", then "05", giving "1.05". Without the padding it would read "1.5".
    decimals.insert(0, 3 - decimals.size(), '0');
    decimals.erase(decimals.find_last_not_of('0') + 1);
    text += "." + decimals;
  }
  return text;
}

// A fresh folder in `parent` for the library's counters, readable by this user alone, holding
// the counters' file, all zero.
harness::Expected<std::filesystem::path> make_counts_dir(const std::filesystem::path& parent,
                                                         std::uint64_t seed) {
  // The random device keeps folder names different between soaks that share a seed, so a repeated
  // seed does not lead to the same names again.
  std::mt19937_64 random(std::random_device{}() ^ seed);
  std::error_code error;
  for (int attempt = 0; !error && attempt < 100; ++attempt) {
    const std::filesystem::path dir = parent / ("perturb_fs_" + std::to_string(random()));
    // create_directory returns false without an error when the name already exists, and the loop
    // then tries another. A real error, such as a missing parent, ends the loop through its
    // condition and reaches the message below.
    if (!std::filesystem::create_directory(dir, error)) {
      continue;
    }
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
    const DelayedCalls zero;
    std::ofstream file(dir / kCountsFileName, std::ios::binary);
    file.write(reinterpret_cast<const char*>(&zero), sizeof zero);
    // Closing flushes the stream's buffer, so a write that fails late shows in the stream's state
    // only after this. The check has to follow it.
    file.close();
    if (!file) {
      std::filesystem::remove_all(dir, error);
      return harness::Unexpected{"cannot create the fs perturbation's counters in " + dir.string()};
    }
    return dir;
  }
  return harness::Unexpected{"cannot create a folder for the fs perturbation's counters in " +
                             parent.string() + ": " +
                             (error ? error.message() : "every name taken")};
}

// What the fs kind hands each run.
struct FsSetup {
  std::filesystem::path library;
  std::filesystem::path idle_executable;
  std::filesystem::path counts_dir;
  // Where each run's processes count their budget; empty without one.
  std::filesystem::path budget_dir;
  std::string preload;  // LD_PRELOAD: the library, then whatever the soak itself had there
};

// The absolute form of `file`, which must be a regular file; nullopt otherwise.
std::optional<std::filesystem::path> existing_file(const std::filesystem::path& file) {
  std::error_code error;
  // canonical fails for a path that does not exist and resolves symbolic links and relative parts,
  // so the result still names the same file from another working directory.
  std::filesystem::path found = std::filesystem::canonical(file, error);
  if (error || !std::filesystem::is_regular_file(found, error)) {
    return std::nullopt;
  }
  return found;
}

// Checks the inputs before it creates anything on disk, so the early returns have nothing to clean
// up. Once the counters' folder exists, a failure has to remove it here, because no State owns it
// yet.
harness::Expected<FsSetup> prepare_fs(const PerturbSettings& settings,
                                      const harness::Environment& environment) {
  if (!kFsSupported) {
    return harness::Unexpected{
        "the fs perturbation is not supported on this platform: it preloads a library into the "
        "CLI's processes, which only Linux allows"};
  }
  FsSetup setup;
  // The path is resolved before the separator check, so the check sees the text that goes into
  // LD_PRELOAD. A link with a plain name may lead to a folder with a blank in its name.
  std::optional<std::filesystem::path> library = existing_file(settings.fs_library);
  if (!library) {
    return harness::Unexpected{"the fs perturbation's library " + settings.fs_library.string() +
                               " is missing (it is built as perturb_fs)"};
  }
  // LD_PRELOAD separates its entries with colons and blanks.
  if (library->string().find_first_of(": \t") != std::string::npos) {
    return harness::Unexpected{"the fs perturbation's library path " + library->string() +
                               " holds a colon or a blank, which LD_PRELOAD cannot carry"};
  }
  std::optional<std::filesystem::path> race = existing_file(settings.race_executable);
  if (!race) {
    return harness::Unexpected{"the race executable " + settings.race_executable.string() +
                               " is missing"};
  }
  std::error_code error;
  const std::filesystem::path parent = settings.fs_counts_parent.empty()
                                           ? std::filesystem::temp_directory_path(error)
                                           : settings.fs_counts_parent;
  // Only the lookup of the temporary directory can set the error; with a parent given in the
  // settings it stays clear.
  if (error) {
    return harness::Unexpected{
        "cannot find the temporary directory for the fs perturbation's counters: " +
        error.message()};
  }
  auto counts_dir = make_counts_dir(parent, settings.seed);
  if (!counts_dir) {
    return harness::Unexpected{counts_dir.message()};
  }
  // Each run's budget file goes beside the counters, and with them.
  const std::filesystem::path& dir = *counts_dir;
  if (settings.fs_run_budget) {
    setup.budget_dir = dir / "budgets";
    if (!std::filesystem::create_directory(setup.budget_dir, error)) {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
      return harness::Unexpected{
          "cannot create a folder for the fs perturbation's run budgets in " + dir.string() + ": " +
          (error ? error.message() : "the name is taken")};
    }
  }
  setup.library = *library;
  setup.idle_executable = *race;
  setup.counts_dir = *counts_dir;
  setup.preload = library->string();
  if (const std::optional<std::string> inherited = environment("LD_PRELOAD");
      inherited && !inherited->empty()) {
    // The dynamic linker searches preloaded libraries in the order listed, so the perturbation's
    // library comes ahead of the inherited ones.
    setup.preload += ":" + *inherited;
  }
  return setup;
}

}  // namespace

std::optional<PerturbKind> parse_perturb_kind(std::string_view text) {
  if (text == "cpu") {
    return PerturbKind::Cpu;
  }
  if (text == "fs") {
    return PerturbKind::Fs;
  }
  if (text == "sched") {
    return PerturbKind::Sched;
  }
  return std::nullopt;
}

harness::Expected<std::chrono::microseconds> parse_fs_max_delay(std::string_view text) {
  const std::string shown = "fs delay `" + std::string(text) + "`";
  // Without a point, find gives npos and substr takes the whole text, so "2" has an empty decimal
  // part. The check below uses the position to tell that apart from "2.", which is refused.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view decimals =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto is_digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Seven digits of whole milliseconds keep both the conversion and the multiplication by 1000 far
  // inside 64 bits, so stoll cannot throw here. Signs, blanks, an empty whole part as in ".5" and
  // a second point all fail.
  if (whole.empty() || whole.size() > 7 || !is_digits(whole) || !is_digits(decimals) ||
      decimals.size() > 3 || (point != std::string_view::npos && decimals.empty())) {
    return harness::Unexpected{
        shown + " should be milliseconds with at most three decimals, such as 2 or 0.5"};
  }
  std::int64_t micros = std::stoll(std::string(whole)) * 1000;
  if (!decimals.empty()) {
    std::string padded(decimals);
    // Padding on the right turns the decimals into microseconds: "0.5" gives "500" and so 500 us,
    // while "0.05" gives "050" and so 50 us.
    padded.append(3 - padded.size(), '0');
    micros += std::stoll(padded);
  }
  if (micros == 0) {
    return harness::Unexpected{shown + " should be more than 0"};
  }
  // The limit itself is allowed: "1000" gives 1000000 us and passes, "1000.001" gives 1000001 us
  // and does not.
  if (micros > kMaxFsDelayLimit.count()) {
    return harness::Unexpected{shown + " should be at most " + milliseconds_text(kMaxFsDelayLimit) +
                               " ms"};
  }
  return std::chrono::microseconds(micros);
}

std::string describe(const PerturbSettings& settings) {
  if (settings.kind == PerturbKind::Sched) {
    return "sched: the CLI's file calls in the sandbox home held in a random order";
  }
  if (settings.kind == PerturbKind::Fs) {
    std::string text = "fs: up to " + milliseconds_text(settings.fs_max_delay) +
                       " ms before rename, renameat, open, openat, unlink, write";
    if (settings.fs_run_budget) {
      text += ", at most " + milliseconds_text(*settings.fs_run_budget) + " ms a run";
    }
    return text;
  }
  const std::size_t count = busy_thread_count(settings);
  return "cpu: " + std::to_string(count) + " busy thread" + (count == 1 ? "" : "s") +
#ifdef _WIN32  // Windows has thread priorities in place of a niceness.
         " at random thread priority (normal or below normal)";
#else
         " at random niceness " + std::to_string(kBusyNicenessMin) + " to " +
         std::to_string(kBusyNicenessMax);
#endif
}

// Lives behind the Perturbation's unique_ptr, so moving a Perturbation passes on the pointer and
// leaves the State in place. Copying is deleted because a second copy's destructor would delete
// the folder while the first still used it.
struct Perturbation::State {
  PerturbSettings settings;
  std::string description;
  std::optional<BusyThreads> busy;
  std::optional<FsSetup> fs;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (fs) {
      std::error_code ignored;
      // The run budgets' folder lies inside this one, so a single removal clears both. A failure
      // is dropped, since a destructor has no way to return it.
      std::filesystem::remove_all(fs->counts_dir, ignored);
    }
  }
};

harness::Expected<Perturbation> Perturbation::start(const PerturbSettings& settings,
                                                    const harness::Environment& environment) {
  auto state = std::make_unique<State>();
  state->settings = settings;
  state->description = describe(settings);
  if (settings.kind == PerturbKind::Cpu) {
    harness::Result<BusyThreads> busy = BusyThreads::start(
        busy_thread_count(settings), kBusyNicenessMin, kBusyNicenessMax, settings.seed);
    if (!busy) {
      return harness::Unexpected{"cannot start the cpu perturbation's busy threads: " +
                                 busy.error().message()};
    }
    state->busy.emplace(std::move(*busy));
  } else if (settings.kind == PerturbKind::Fs) {
    harness::Expected<FsSetup> fs = prepare_fs(settings, environment);
    if (!fs) {
      return harness::Unexpected{fs.message()};
    }
    state->fs.emplace(std::move(*fs));
  }
  return Perturbation(std::move(state));
}

// These members are defined here because the unique_ptr needs the complete State to destroy it. A
// moved-from Perturbation holds a null pointer, so its other members must not be called until it
// is assigned again.
Perturbation::Perturbation(std::unique_ptr<State> state) : state_(std::move(state)) {}
Perturbation::Perturbation(Perturbation&&) noexcept = default;
Perturbation& Perturbation::operator=(Perturbation&&) noexcept = default;
Perturbation::~Perturbation() = default;

std::vector<EnvironmentEntry> Perturbation::run_environment(std::size_t run) const {
  if (!state_->fs) {
    return {};
  }
  const FsSetup& fs = *state_->fs;
  // The inner mix spreads the run number before it meets the seed. With a plain XOR, seed 0 in run
  // 1 and seed 1 in run 0 would draw the same delays.
  std::vector<EnvironmentEntry> entries = {
      {"LD_PRELOAD", fs.preload},
      {"PERTURB_FS_MAX_DELAY_US", std::to_string(state_->settings.fs_max_delay.count())},
      {"PERTURB_FS_SEED", std::to_string(mix(state_->settings.seed ^ mix(run)))},
      {std::string(kFsCountsVariable), (fs.counts_dir / kCountsFileName).string()},
      {"PERTURB_FS_IDLE_EXE", fs.idle_executable.string()},
  };
  // The file name carries the run number, so run 3 counts in "run3" and each run has a budget of
  // its own. Reusing a number would continue in the same file.
  if (const auto& budget = state_->settings.fs_run_budget) {
    entries.emplace_back(kFsBudgetVariable, std::to_string(budget->count()));
    entries.emplace_back(kFsBudgetFileVariable,
                         (fs.budget_dir / ("run" + std::to_string(run))).string());
  }
  return entries;
}

const std::string& Perturbation::description() const {
  return state_->description;
}

std::optional<DelayedCalls> Perturbation::delayed_calls() const {
  if (!state_->fs) {
    return std::nullopt;
  }
  DelayedCalls counts;
  std::ifstream file(state_->fs->counts_dir / kCountsFileName, std::ios::binary);
  // A file shorter than the struct fails the read as well. A fresh zeroed value is returned then,
  // not the partly filled one, and reach_problem reports it as no delayed call; nullopt is kept
  // for the kinds that have no counters.
  if (!file.read(reinterpret_cast<char*>(&counts), sizeof counts)) {
    // Unreadable counters prove no reach.
    return DelayedCalls{};
  }
  return counts;
}

std::optional<std::string> reach_problem(const DelayedCalls& counts) {
  std::uint64_t any = 0;
  std::uint64_t claims_in_race = 0;
  for (std::size_t command = 0; command < kCliCommandCount; ++command) {
    for (std::size_t kind = 0; kind < kCallKindCount; ++kind) {
      const std::uint64_t calls = counts.calls[command][kind];
      any += calls;
      const auto which = static_cast<CliCommand>(command);
      // Claims by other commands count towards the total only. A soak in which just another
      // command's renames were delayed therefore passes the first check below and fails the
      // second.
      if ((which == CliCommand::Listener || which == CliCommand::HookCheck) &&
          claims(static_cast<CallKind>(kind))) {
        claims_in_race += calls;
      }
    }
  }
  if (any == 0) {
    return "the fs perturbation delayed no call of the CLI: a statically linked CLI, or one that "
           "makes none of these calls through the C library, cannot be perturbed this way";
  }
  if (claims_in_race == 0) {
    return "the fs perturbation delayed no call that claims or removes a message (rename, "
           "renameat, unlink, unlinkat, open with O_CREAT or O_TRUNC) in the listener or the hook "
           "check: a CLI that claims through raw system calls cannot be perturbed this way";
  }
  return std::nullopt;
}

std::string delayed_calls_text(const DelayedCalls& counts) {
  std::string text;
  for (std::size_t command = 0; command < kCliCommandCount; ++command) {
    std::string calls;
    for (std::size_t kind = 0; kind < kCallKindCount; ++kind) {
      if (const std::uint64_t count = counts.calls[command][kind]; count != 0) {
        calls += (calls.empty() ? "" : ", ") + std::string(kCallKindNames[kind]) + " " +
                 std::to_string(count);
      }
    }
    const bool other = static_cast<CliCommand>(command) == CliCommand::Other;
    // A named command without calls still appears as "none", so a gap in the reach is visible;
    // only the entry for other processes is left out.
    if (other && calls.empty()) {
      continue;
    }
    text += (text.empty() ? "" : "; ") + std::string(kCliCommandNames[command]) + " " +
            (calls.empty() ? "none" : calls);
  }
  return text;
}

}  // namespace perturb
