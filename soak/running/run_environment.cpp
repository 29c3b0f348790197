/*
 * Works out the variables a run sees, by filtering what was inherited and then setting entries on
 * top. Names are compared through same_name throughout, so filtering and replacing agree on what
 * counts as one variable.
 */
#include "soak/running/run_environment.h"

#include <algorithm>
#include <cctype>

#include "soak/running/race_command.h"

namespace soak {
namespace {

bool same_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  // Windows looks variables up without regard to case.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The cast matters: toupper is undefined for a negative char, which a non-ASCII letter can be.
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
#else
  return a == b;
#endif
}

bool decided_by_the_soak(std::string_view name) {
  return same_name(name, kGateVariable) || same_name(name, kHookDelayVariable) ||
         same_name(name, kHookOffsetVariable) || same_name(name, kSettleVariable) ||
         std::any_of(kHarnessVariables.begin(), kHarnessVariables.end(),
                     [&](std::string_view removed) { return same_name(name, removed); });
}

}  // namespace

EnvironmentList run_environment(const EnvironmentList& inherited,
                                std::chrono::milliseconds settle) {
  EnvironmentList environment;
  for (const auto& [name, value] : inherited) {
    if (!decided_by_the_soak(name)) {
      environment.emplace_back(name, value);
    }
  }
  // Added after the filter has dropped any inherited value, so each of the two names appears once:
  // an inherited gate of "0" goes and "1" takes its place.
  environment.emplace_back(kGateVariable, "1");
  environment.emplace_back(kSettleVariable, std::to_string(settle.count()));
  return environment;
}

// A replaced variable keeps its position and its present spelling; only the value changes. If
// `entries` names a variable twice, the later value holds, because the second finds what the first
// set.
EnvironmentList with_entries(EnvironmentList environment, const EnvironmentList& entries) {
  for (const auto& entry : entries) {
    const auto found =
        std::find_if(environment.begin(), environment.end(),
                     [&](const auto& present) { return same_name(present.first, entry.first); });
    if (found != environment.end()) {
      found->second = entry.second;
    } else {
      environment.push_back(entry);
    }
  }
  return environment;
}

EnvironmentList allowing_preload(EnvironmentList environment) {
  constexpr std::string_view kName = "ASAN_OPTIONS";
  constexpr std::string_view kSetting = "verify_asan_link_order=0";
  const auto found = std::find_if(environment.begin(), environment.end(),
                                  [&](const auto& entry) { return same_name(entry.first, kName); });
  if (found == environment.end()) {
    environment.emplace_back(kName, kSetting);
  } else if (found->second.empty()) {
    // An empty value is replaced rather than extended, which would leave a leading colon.
    found->second = kSetting;
  } else {
    // Later settings win, so the user's other options stay and this one holds.
    found->second += ":" + std::string(kSetting);
  }
  return environment;
}

}  // namespace soak
