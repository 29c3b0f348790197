#include "soak/running/concurrency_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <vector>

namespace soak {
namespace {

using Clock = ConcurrencyController::Clock;
using namespace std::chrono_literals;

// A machine on which a run takes `wall(runs going)` from its start: the controller's level is
// kept full until `runs` have started. Events in time order, as a soak's scheduler sees them.
struct Simulation {
  std::function<Clock::duration(std::size_t going)> wall;
  std::size_t runs = 20000;
  // Called before each start; lets a case change the machine part way.
  std::function<void(std::size_t started)> on_start = [](std::size_t) {};
  std::size_t most_at_once = 0;

  void run(ConcurrencyController& controller) {
    struct Going {
      Clock::time_point ends;
      Clock::time_point started;
      bool operator>(const Going& other) const { return ends > other.ends; }
    };
    std::priority_queue<Going, std::vector<Going>, std::greater<>> going;
    Clock::time_point now{};
    std::size_t started = 0;
    while (started < runs || !going.empty()) {
      while (started < runs && going.size() < controller.level()) {
        on_start(started);
        controller.run_started(now);
        going.push({now + wall(going.size() + 1), now});
        ++started;
        most_at_once = std::max(most_at_once, going.size());
      }
      const Going next = going.top();
      going.pop();
      now = next.ends;
      controller.run_ended(next.started, now);
    }
  }
};

// Runs take 850 ms while the processors keep up with `capacity` at once; past that, each takes
// as much longer as there are more runs than that.
std::function<Clock::duration(std::size_t)> processors_for(std::size_t capacity) {
  return [capacity](std::size_t going) {
    const double stretch =
        std::max(1.0, static_cast<double>(going) / static_cast<double>(capacity));
    return std::chrono::duration_cast<Clock::duration>(850ms * stretch);
  };
}

TEST(ConcurrencyController, RaisesWhileTheThroughputRisesAndSettlesNearWhatTheMachineHolds) {
  struct Case {
    std::size_t start;
    std::size_t most;
    std::size_t capacity;
    std::size_t settles_on;
  };
  for (const Case& c : {
           // Doubling pays until runs slow down: the last level that kept them quick.
           Case{32, 2000, 150, 128},
           Case{240, 2700, 1000, 960},
           // The machine is full from the start: no level above it pays.
           Case{32, 2000, 20, 32},
           // The limit comes first.
           Case{32, 100, 10000, 100},
           // Nothing to raise.
           Case{64, 64, 10000, 64},
       }) {
    ConcurrencyController controller(c.start, c.most, Clock::time_point{});
    Simulation machine{processors_for(c.capacity)};
    machine.run(controller);
    EXPECT_TRUE(controller.settled()) << c.capacity;
    EXPECT_EQ(controller.level(), c.settles_on) << c.capacity;
    EXPECT_LE(machine.most_at_once, c.most) << c.capacity;
    EXPECT_LE(controller.highest(), c.most) << c.capacity;
  }
}

TEST(ConcurrencyController, BacksOffWhenRunsSlowDownOnceSettledButNotBelowTheStart) {
  ConcurrencyController controller(32, 2000, Clock::time_point{});
  std::size_t capacity = 150;
  Simulation machine{[&](std::size_t going) { return processors_for(capacity)(going); }};
  // Something else takes most of the machine a third of the way in: halving once is not
  // enough, and the start is as low as it goes.
  machine.on_start = [&](std::size_t started) {
    if (started == machine.runs / 3) {
      capacity = 10;
    }
  };
  machine.run(controller);
  EXPECT_EQ(controller.highest(), 256u);
  EXPECT_EQ(controller.level(), 32u);
}

TEST(ConcurrencyController, NeverRaisesPastWhatTheMemoryHoldsAndBacksOffWhenItRunsShort) {
  std::size_t room = 100;
  ConcurrencyController controller(32, 2000, Clock::time_point{},
                                   [&](std::size_t) { return room; });
  Simulation machine{processors_for(10000)};
  machine.on_start = [&](std::size_t started) {
    if (started == machine.runs / 2) {
      room = 40;
    }
  };
  machine.run(controller);
  EXPECT_EQ(controller.highest(), 100u);
  EXPECT_LE(machine.most_at_once, 100u);
  EXPECT_EQ(controller.level(), 32u);
}

}  // namespace
}  // namespace soak
