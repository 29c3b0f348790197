#include "soak/running/memory_room.h"

#include <algorithm>
#include <limits>

#include "harness/platform/available_memory.h"

namespace soak {
namespace {

// A run costs at least this much, whatever the figures say while it starts.
constexpr std::uint64_t kLeastPerRun = std::uint64_t{1} << 20;

}  // namespace

MemoryRoom::MemoryRoom() : at_start_(harness::available_memory()) {}

std::size_t MemoryRoom::runs_with(std::size_t going) const {
  const std::optional<std::uint64_t> now = harness::available_memory();
  if (!at_start_ || !now) {
    return std::numeric_limits<std::size_t>::max();
  }
  const std::uint64_t taken = *at_start_ > *now ? *at_start_ - *now : 0;
  const std::uint64_t per_run = std::max(taken / std::max<std::size_t>(going, 1), kLeastPerRun);
  return going + static_cast<std::size_t>(*now / 2 / per_run);
}

}  // namespace soak
