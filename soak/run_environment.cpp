/*
 * Builds a run's environment in two steps: inherited variables the soak decides are filtered out,
 * then the gate and the settle window are appended, so an inherited value can't compete with the
 * soak's.
 */
#include "soak/run_environment.h"

#include <algorithm>
#include <cctype>

#include "soak/race_command.h"

namespace soak {
namespace {

bool same_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  // Windows looks variables up without regard to case.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // toupper is undefined for negative values other than EOF, hence the casts.
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
#else
  return a == b;
#endif
}

bool decided_by_the_soak(std::string_view name) {
  return same_name(name, kGateVariable) || same_name(name, kHookDelayVariable) ||
         same_name(name, kSettleVariable) ||
         std::any_of(kHarnessVariables.begin(), kHarnessVariables.end(),
                     [&](std::string_view removed) { return same_name(name, removed); });
}

}  // namespace

EnvironmentList run_environment(const EnvironmentList& inherited,
                                std::chrono::milliseconds settle) {
  EnvironmentList environment;
  for (const auto& [name, value] : inherited) {
    // The hook delay is dropped too but not set again here, so the result carries none.
    if (!decided_by_the_soak(name)) {
      environment.emplace_back(name, value);
    }
  }
  environment.emplace_back(kGateVariable, "1");
  environment.emplace_back(kSettleVariable, std::to_string(settle.count()));
  return environment;
}

}  // namespace soak
