#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace soak {

// Name and value pairs, in order.
using EnvironmentList = std::vector<std::pair<std::string, std::string>>;

// The variables of the race's harness that change what a run reports or whether it runs at all:
// capture (the failure report would leave the JSON stream), threads, shuffle and stack size (a
// bad value is fatal), time limits, the backtrace that replaces the report's note, and the
// terminal description behind colour. No run inherits them.
inline constexpr std::array<std::string_view, 13> kHarnessVariables = {
    "TEST_NOCAPTURE",    "TEST_THREADS",
    "TEST_SHUFFLE",      "TEST_SHUFFLE_SEED",
    "TEST_TIME_UNIT",    "TEST_TIME_INTEGRATION",
    "TEST_TIME_DOCTEST", "MIN_STACK",
    "BACKTRACE",         "TERM",
    "TERMINFO",          "TERMINFO_DIRS",
    "MSYSCON",
};
// The race's own settings: set only from race_soak's options, never inherited.
inline constexpr std::string_view kHookDelayVariable = "RACE_HOOK_DELAY_MS";
inline constexpr std::string_view kHookOffsetVariable = "RACE_HOOK_OFFSET_MS";
inline constexpr std::string_view kSettleVariable = "RACE_SETTLE_MS";

// This process's environment as race_soak found it (platform code). On Windows a variable that is
// not valid text is left out.
EnvironmentList inherited_environment();

// The environment every run starts from: `inherited` without the harness's variables and the
// race's settings (names compared as the platform compares them), then the gate that allows the
// JSON format, set by the soak, and the settle window.
EnvironmentList run_environment(const EnvironmentList& inherited, std::chrono::milliseconds settle);

// `environment` with `entries` set: each replaces the variable of its name, or comes last.
EnvironmentList with_entries(EnvironmentList environment, const EnvironmentList& entries);

// `environment` for runs whose race executable gets a library preloaded (--perturb fs): a race
// built with AddressSanitizer refuses to start unless its runtime comes first, which it can no
// longer do, so that check is turned off; the sanitizer works as before.
EnvironmentList allowing_preload(EnvironmentList environment);

}  // namespace soak
