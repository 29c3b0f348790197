#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace soak {

// How many runs at once the memory left could hold: what the runs going have taken of the
// memory that was available when the soak began, per run, against half of what is available
// now, so that a CLI that needs much memory is never pushed into the system's out-of-memory
// killer by more runs. Unbounded when the system cannot tell.
class MemoryRoom {
 public:
  // Reads the memory available now, before the first run.
  MemoryRoom();

  std::size_t runs_with(std::size_t going) const;

 private:
  std::optional<std::uint64_t> at_start_;
};

}  // namespace soak
