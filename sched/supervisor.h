#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "sched/notification_source.h"
#include "sched/schedule.h"

namespace sched {

// How long one wait on the source lasts at most, so that a stop request is seen promptly.
inline constexpr std::chrono::milliseconds kReceiveSlice{20};

struct SuperviseSettings {
  // The race executable's process: its own calls continue at once.
  int race_process = 0;
  // A path inside the run's sandbox home starts with one of these ("/tmp/vesk-race-").
  std::vector<std::string> home_prefixes;
};

// Whether `path` lies inside a sandbox home that one of `prefixes` starts.
bool inside_home(const std::string& path, const std::vector<std::string>& prefixes);

// Serves `source` with `schedule` until the source ends or `stop` is set (looked at every
// kReceiveSlice), then releases whatever is still held. Every call is continued: the race's own
// and those outside the sandbox home at once, the CLI's as the schedule says. Returns why the
// source ended early or what it refused (NotificationSource::refusal), empty when it ended
// because its processes did or was stopped.
std::string supervise(NotificationSource& source, const SuperviseSettings& settings,
                      Schedule& schedule, const std::atomic<bool>& stop);

}  // namespace sched
