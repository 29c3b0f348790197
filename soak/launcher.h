#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "soak/outcome.h"

namespace soak {

struct LaunchSettings {
  std::filesystem::path exe;
  std::chrono::milliseconds timeout{60000};
  // How long a run asked to stop (SIGTERM) may take to clean up before it is killed.
  std::chrono::milliseconds grace{3000};
};

// One run to make: its number (from 1, in start order) and its pause between send and hook
// check, nullopt for the race's own default.
struct RunRequest {
  std::size_t number = 0;
  std::optional<int> hook_delay_ms;
};

// One finished run.
struct RunRecord {
  std::size_t number = 0;
  std::optional<int> hook_delay_ms;
  Outcome outcome = Outcome::Broke;
  std::string detail;
  double seconds = 0;  // wall time from start to reaping
  std::optional<int> exit_code;
  // Stopped because the soak was interrupted: neither a pass nor a failure.
  bool cancelled = false;
  // The race test's captured output and the process's own outputs.
  std::string captured;
  std::string out;
  std::string err;
};

// Runs the race executable once as `<exe> -Z unstable-options --format json` with
// TOOLCHAIN_BOOTSTRAP=1 (and RACE_HOOK_DELAY_MS for a chosen pause) and judges its event stream.
// The child is always reaped before this returns: past the timeout, or once `cancel` is set, it is
// asked to stop and killed after the grace period. Blocks; call from a worker thread.
RunRecord run_once(const LaunchSettings& settings, const RunRequest& request,
                   const std::atomic<bool>& cancel);

}  // namespace soak
