#include "sched/schedule.h"

#include <gtest/gtest.h>

#include <set>

namespace sched {
namespace {

using namespace std::chrono_literals;

constexpr int kListener = 10;
constexpr int kHook = 20;
constexpr int kSend = 30;

const std::string kMailbox = "/tmp/vesk-race-x/.zeb/veskery/L";

Call call(std::uint64_t id, int process, Role role, const std::string& name,
          std::string syscall = "openat") {
  return {id, process, role, std::move(syscall), kMailbox + "/" + name};
}

// A plan holding exactly the given points, released in the given ranks.
RunPlan holding(std::vector<std::size_t> points, const std::vector<std::size_t>& ranks = {},
                std::chrono::milliseconds bound = 250ms) {
  RunPlan plan;
  plan.points_bound = 100;
  plan.change_points = std::move(points);
  plan.release_rank = ranks.empty() ? std::vector<std::size_t>(plan.change_points.size()) : ranks;
  plan.hold_bound = bound;
  return plan;
}

using Ids = std::vector<std::uint64_t>;

TEST(PlanRun, IsFixedBySeedAndRunAndStaysInBound) {
  EXPECT_EQ(plan_run(7, 3, 40, 2).change_points, plan_run(7, 3, 40, 2).change_points);
  std::set<std::vector<std::size_t>> seen;
  std::vector<int> hits(41, 0);
  for (std::size_t run = 1; run <= 4000; ++run) {
    const RunPlan plan = plan_run(7, run, 40, 2);
    ASSERT_EQ(plan.change_points.size(), 2u);
    EXPECT_LT(plan.change_points[0], plan.change_points[1]);
    EXPECT_GE(plan.change_points[0], 1u);
    EXPECT_LE(plan.change_points[1], 40u);
    std::set<std::size_t> ranks(plan.release_rank.begin(), plan.release_rank.end());
    EXPECT_EQ(ranks, (std::set<std::size_t>{0, 1}));
    seen.insert(plan.change_points);
    ++hits[plan.change_points[0]];
    ++hits[plan.change_points[1]];
  }
  // Every point is drawn, about 2/40 of the runs each (200 of 4000): none is left out or favoured.
  for (std::size_t point = 1; point <= 40; ++point) {
    EXPECT_GT(hits[point], 120) << point;
    EXPECT_LT(hits[point], 300) << point;
  }
  EXPECT_GT(seen.size(), 500u);
  EXPECT_EQ(plan_run(1, 1, 3, 8).change_points, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(Schedule, HoldsTheChangePointUntilTheOtherProcessHasTouchedTheMailboxAndGoneOn) {
  Schedule schedule(holding({2}));
  const auto now = Clock::now();
  EXPECT_EQ(schedule.on_point(call(1, kListener, Role::Listener, "inbox"), now), Ids{1});
  // The listener's mark: held.
  EXPECT_EQ(schedule.on_point(call(2, kListener, Role::Listener, "claimed"), now), Ids{});
  // The hook check elsewhere in the home: not yet a meeting.
  EXPECT_EQ(schedule.on_point(
                {3, kHook, Role::HookCheck, "getdents64", "/tmp/vesk-race-x/.zeb/veskery"}, now),
            Ids{3});
  // The hook check's look and mark on the same mailbox go first.
  EXPECT_EQ(schedule.on_point(call(4, kHook, Role::HookCheck, "inbox"), now), Ids{4});
  EXPECT_EQ(schedule.on_point(call(5, kHook, Role::HookCheck, "claimed"), now), Ids{5});
  // Its next call is elsewhere: its calls on the mailbox have completed, so the mark goes on.
  EXPECT_EQ(schedule.on_outside_call(6, kHook), (Ids{2, 6}));
  EXPECT_EQ(schedule.counts().held, 1u);
  EXPECT_EQ(schedule.counts().met, 1u);
  EXPECT_TRUE(schedule.counts().crossed);
  EXPECT_FALSE(schedule.next_deadline());
}

TEST(Schedule, ReleasesAtTheBoundWhenNoOtherProcessComes) {
  Schedule schedule(holding({1}, {}, 200ms));
  const auto now = Clock::now();
  EXPECT_EQ(schedule.on_point(call(1, kListener, Role::Listener, "claimed"), now), Ids{});
  EXPECT_EQ(schedule.next_deadline(), now + 200ms);
  EXPECT_EQ(schedule.on_time(now + 199ms), Ids{});
  EXPECT_EQ(schedule.on_time(now + 200ms), Ids{1});
  // The send touched another mailbox only: nothing was met.
  EXPECT_EQ(schedule.counts().met, 0u);
  EXPECT_FALSE(schedule.counts().crossed);
}

TEST(Schedule, CountsACallOnceAndLetsTheHeldProcessOtherThreadsGo) {
  Schedule schedule(holding({4}));
  const auto now = Clock::now();
  // A poll loop: two calls, round after round, are two points.
  for (std::uint64_t id = 1; id <= 6; ++id) {
    const Call polled = call(id, kListener, Role::Listener, id % 2 == 0 ? "inbox" : "stop");
    EXPECT_EQ(schedule.on_point(polled, now), Ids{id});
  }
  EXPECT_EQ(schedule.counts().points, 2u);
  // The same open with other flags, or another process's same call, is a step of its own.
  Call create = call(10, kListener, Role::Listener, "inbox");
  create.flags = 0101;  // O_WRONLY | O_CREAT
  EXPECT_EQ(schedule.on_point(create, now), Ids{10});
  EXPECT_EQ(schedule.on_point(call(7, kSend, Role::Send, "inbox"), now), Ids{});
  EXPECT_EQ(schedule.counts().points, 4u);
  // The send's own other thread is not the meeting it waits for.
  EXPECT_EQ(schedule.on_point(call(8, kSend, Role::Send, "inbox.tmp"), now), Ids{8});
  // A send held while the listener touches its mailbox is met, but not the dangerous pair.
  EXPECT_EQ(schedule.on_point(call(9, kListener, Role::Listener, "inbox"), now), Ids{9});
  EXPECT_EQ(schedule.counts().met, 1u);
  EXPECT_FALSE(schedule.counts().crossed);
}

TEST(Schedule, ReleasesCallsDueTogetherInTheirRankOrder) {
  struct Case {
    const char* name;
    std::vector<std::size_t> ranks;
    Ids expected;
  };
  const Case cases[] = {{"first held first", {0, 1}, {1, 2}}, {"first held last", {1, 0}, {2, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Schedule schedule(holding({1, 2}, c.ranks, 100ms));
    const auto now = Clock::now();
    EXPECT_EQ(schedule.on_point(call(1, kListener, Role::Listener, "claimed"), now), Ids{});
    EXPECT_EQ(schedule.on_point(call(2, kHook, Role::HookCheck, "claimed"), now), Ids{});
    EXPECT_TRUE(schedule.counts().crossed);
    EXPECT_EQ(schedule.on_time(now + 100ms), c.expected);
  }
}

TEST(Schedule, ReleaseAllLetsEveryHeldCallGo) {
  Schedule schedule(holding({1, 2}, {1, 0}));
  const auto now = Clock::now();
  schedule.on_point(call(1, kListener, Role::Listener, "a"), now);
  schedule.on_point({2, kHook, Role::HookCheck, "openat", "/tmp/vesk-race-x/other/b"}, now);
  EXPECT_EQ(schedule.release_all(), (Ids{2, 1}));
  EXPECT_EQ(schedule.release_all(), Ids{});
}

}  // namespace
}  // namespace sched
