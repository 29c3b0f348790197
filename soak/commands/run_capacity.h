#pragma once

#include <cstddef>

namespace soak {

// What one run at once holds at most, by this process's measure: its worker thread, the race's
// threads and the CLI's processes, and in race_soak the run's pipes, files and the scheduler's
// descriptors.
inline constexpr std::size_t kTasksPerRun = 12;
inline constexpr std::size_t kDescriptorsPerRun = 6;

// How many runs at once this machine can hold for this process: what its limits on processes
// (or threads) and open descriptors leave, after first raising the soft descriptor limit toward
// the hard one; on Windows, which has neither limit, what the available memory holds. At least 1.
std::size_t most_runs_at_once();

}  // namespace soak
