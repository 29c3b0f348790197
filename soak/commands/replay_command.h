#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace soak {

// race_soak --replay FILE: reruns, `runs` times and `jobs` at once, the run whose output a soak
// saved in FILE, with the settings its first line gives (the pause or offset, the settle window,
// the perturbation with that run's own seed, the schedule of a scheduled run, under the
// sched_exec beside race_soak (`argv0`)), and reports how often it fails again. The exit
// status: 1 when a rerun failed, 0 when none did, 2 for a file that is no saved run's, 128 + the
// signal's number when stopped.
int run_replay_command(const std::filesystem::path& file, std::size_t runs, std::size_t jobs,
                       std::string_view argv0);

}  // namespace soak
