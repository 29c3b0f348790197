/*
 * Decides which file calls of concurrent processes are held and in what order they go on. plan_run
 * draws beforehand, from the seed and the run number, the points to hold and their release ranks;
 * Schedule counts points as calls arrive. An arriving call first marks the holds it meets or
 * releases, then the due ones are collected, and last the call itself is passed or held. A
 * returned id is no longer tracked here, so the caller must continue it. Holds expire only when
 * the caller invokes on_time, which next_deadline helps to time.
 */
#include "sched/schedule.h"

#include <algorithm>
#include <numeric>
#include <random>

namespace sched {
namespace {

// SplitMix64's finaliser: one stream per run from the soak's seed and the run's number.
std::uint64_t mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}

// A uniform draw in [0, bound) that is the same on every standard library (the distributions
// of <random> are not).
std::size_t draw_below(std::mt19937_64& random, std::size_t bound) {
  // Values from the limit up are redrawn, because they would favour small remainders. For bound 10
  // the limit is UINT64_MAX - 5, a multiple of 10. The bound must not be 0; both loops in plan_run
  // pass at least 1.
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  std::uint64_t value = random();
  while (value >= limit) {
    value = random();
  }
  return static_cast<std::size_t>(value % bound);
}

bool crosses(Role held, Role other) {
  return (held == Role::Listener && other == Role::HookCheck) ||
         (held == Role::HookCheck && other == Role::Listener);
}

}  // namespace

RunPlan plan_run(std::uint64_t seed, std::size_t run, std::size_t points_bound, std::size_t depth,
                 std::chrono::milliseconds hold_bound) {
  RunPlan plan;
  plan.points_bound = points_bound;
  plan.hold_bound = hold_bound;
  // The run is mixed before the xor, since a plain xor would give seed 1, run 2 and seed 2, run 1
  // the same value.
  std::mt19937_64 random(mix(seed ^ mix(run)));
  // A partial Fisher-Yates shuffle of 1..K picks `depth` distinct points.
  std::vector<std::size_t> points(points_bound);
  std::iota(points.begin(), points.end(), std::size_t{1});
  const std::size_t count = std::min(depth, points_bound);
  for (std::size_t i = 0; i < count; ++i) {
    std::swap(points[i], points[i + draw_below(random, points_bound - i)]);
  }
  plan.change_points.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(count));
  std::sort(plan.change_points.begin(), plan.change_points.end());
  plan.release_rank.resize(count);
  std::iota(plan.release_rank.begin(), plan.release_rank.end(), std::size_t{0});
  for (std::size_t i = count; i > 1; --i) {
    std::swap(plan.release_rank[i - 1], plan.release_rank[draw_below(random, i)]);
  }
  return plan;
}

Schedule::Schedule(RunPlan plan) : plan_(std::move(plan)) {}

std::vector<std::uint64_t> Schedule::on_point(const Call& call, Clock::time_point now) {
  note_other_call(call.process, call.role, &call.path);
  std::vector<std::uint64_t> go = take_due();
  // A poll loop repeats its calls round after round: a call is a scheduling point the first time
  // its process makes it, so that the points are the process's steps, not its rounds.
  if (!seen_.insert({call.process, call.syscall, call.path, call.flags}).second) {
    go.push_back(call.id);
    return go;
  }
  ++counts_.points;
  // Points count from 1 and the change points ascend, so one index is enough: with {3, 7} the
  // third point is held and the index moves on to wait for the seventh.
  if (next_change_ < plan_.change_points.size() &&
      plan_.change_points[next_change_] == counts_.points) {
    held_.push_back({call.id, call.process, call.role, call.path, now + plan_.hold_bound,
                     plan_.release_rank[next_change_], std::nullopt, false});
    ++next_change_;
    ++counts_.held;
    return go;
  }
  go.push_back(call.id);
  return go;
}

std::vector<std::uint64_t> Schedule::on_outside_call(std::uint64_t id, int process) {
  note_other_call(process, Role::Other, nullptr);
  std::vector<std::uint64_t> go = take_due();
  go.push_back(id);
  return go;
}

void Schedule::note_other_call(int process, Role role, const std::string* path) {
  for (Held& held : held_) {
    // A process cannot meet or release its own held call, for instance through another of its
    // threads.
    if (held.process == process) {
      continue;
    }
    if (path != nullptr && same_mailbox(*path, held.path)) {
      // Only the first process to touch the mailbox is recorded, and only its later call elsewhere
      // makes the hold due. More calls on the mailbox, by it or by others, change nothing.
      if (!held.met_by) {
        held.met_by = process;
        ++counts_.met;
        counts_.crossed = counts_.crossed || crosses(held.role, role);
      }
    } else if (held.met_by == process) {
      held.due = true;
    }
  }
}

std::vector<std::uint64_t> Schedule::take_due() {
  std::vector<Held> due;
  std::erase_if(held_, [&](const Held& held) {
    if (held.due) {
      due.push_back(held);
    }
    return held.due;
  });
  // erase_if visits holds in the order they were made, so the planned release order has to be
  // restored here.
  std::sort(due.begin(), due.end(), [](const Held& a, const Held& b) { return a.rank < b.rank; });
  std::vector<std::uint64_t> ids;
  for (const Held& held : due) {
    ids.push_back(held.id);
  }
  return ids;
}

std::vector<std::uint64_t> Schedule::on_time(Clock::time_point now) {
  for (Held& held : held_) {
    held.due = held.due || now >= held.until;
  }
  return take_due();
}

std::optional<Clock::time_point> Schedule::next_deadline() const {
  std::optional<Clock::time_point> first;
  for (const Held& held : held_) {
    if (!first || held.until < *first) {
      first = held.until;
    }
  }
  return first;
}

std::vector<std::uint64_t> Schedule::release_all() {
  for (Held& held : held_) {
    held.due = true;
  }
  return take_due();
}

}  // namespace sched
