#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sched/call.h"

namespace sched {

using Clock = std::chrono::steady_clock;

// The longest a call is held: well inside the race's own waits (2 s for the token, 10 s for
// info.json), and long enough for a CLI process that starts 50 ms after another to reach it.
inline constexpr std::chrono::milliseconds kDefaultHoldBound{250};
// Change points per run unless the soak asks for more.
inline constexpr std::size_t kDefaultDepth = 1;
inline constexpr std::size_t kMaxDepth = 8;

// What one run's schedule does, fixed before the run starts.
struct RunPlan {
  // The change points were drawn among the scheduling points 1..points_bound.
  std::size_t points_bound = 0;
  // Distinct, ascending: the scheduling points whose call is held.
  std::vector<std::size_t> change_points;
  // One per change point: when several held calls are due at once, the lower rank goes first.
  std::vector<std::size_t> release_rank;
  std::chrono::milliseconds hold_bound = kDefaultHoldBound;
};

// The plan of run `run` (from 1) of a soak with `seed`: `depth` distinct change points drawn
// uniformly in 1..points_bound (all of them when depth is larger), in a random release order.
// The same arguments give the same plan.
RunPlan plan_run(std::uint64_t seed, std::size_t run, std::size_t points_bound, std::size_t depth,
                 std::chrono::milliseconds hold_bound = kDefaultHoldBound);

// What a run's schedule saw and did.
struct RunCounts {
  std::size_t points = 0;  // scheduling points (a call its process made before is not one)
  std::size_t held = 0;    // calls held
  std::size_t met = 0;     // held calls that another CLI process met on the same mailbox
  // A listener's call was held while the hook check touched the same mailbox, or the other way
  // round: the dangerous ordering was exercised, not only tried.
  bool crossed = false;
};

// One run's schedule over the scheduling points of its CLI processes. A change point's call is
// held until another CLI process has touched the same mailbox and gone on to a call elsewhere
// (its call on the mailbox has completed), or until the hold bound passes. Pure logic: the
// caller continues the ids it returns, in order. One thread at a time.
class Schedule {
 public:
  explicit Schedule(RunPlan plan);

  // A call of a CLI process on a path inside the sandbox home, at `now`: the ids to continue now,
  // in order (the call itself among them unless it is held).
  std::vector<std::uint64_t> on_point(const Call& call, Clock::time_point now);

  // A call of a CLI process outside the sandbox home: continued at once, and a sign that the
  // process has gone on from its calls in the home.
  std::vector<std::uint64_t> on_outside_call(std::uint64_t id, int process);

  // The held calls whose bound has passed at `now`, in release order.
  std::vector<std::uint64_t> on_time(Clock::time_point now);

  // When the next hold's bound passes; nullopt when nothing is held.
  std::optional<Clock::time_point> next_deadline() const;

  // Everything still held, in release order, for a run that is ending.
  std::vector<std::uint64_t> release_all();

  const RunCounts& counts() const { return counts_; }
  const RunPlan& plan() const { return plan_; }

 private:
  struct Held {
    std::uint64_t id = 0;
    int process = 0;
    Role role = Role::Other;
    std::string path;
    Clock::time_point until;
    std::size_t rank = 0;
    std::optional<int> met_by;  // the process that touched the mailbox meanwhile
    bool due = false;
  };

  // Marks holds met or due by a call of `process` (on `path`, or outside the home when empty).
  void note_other_call(int process, Role role, const std::string* path);
  std::vector<std::uint64_t> take_due();

  RunPlan plan_;
  std::size_t next_change_ = 0;  // index into plan_.change_points
  // The calls made so far: process, system call, path, flags.
  std::set<std::tuple<int, std::string, std::string, std::uint64_t>> seen_;
  std::vector<Held> held_;
  RunCounts counts_;
};

}  // namespace sched
