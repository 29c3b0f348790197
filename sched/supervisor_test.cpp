/*
 * Drives supervise with scripted notices from FakeSource and a real Schedule, then checks which
 * calls were continued, in what order and when. Most tests run on the test's own thread, because
 * the source ends once its script is used up. The hold bound test needs a second thread to set the
 * stop flag, as its source does not end by itself.
 */
#include "sched/supervisor.h"

#include <gtest/gtest.h>

#include <thread>

#include "harness/testing/eventually.h"
#include "sched/testing/fake_source.h"

namespace sched {
namespace {

using namespace std::chrono_literals;
using fixture::FakeSource;
using Ids = std::vector<std::uint64_t>;

constexpr int kRaceId = 100;
constexpr int kListenerId = 101;
constexpr int kHookId = 102;
const std::string kHomePath = "/tmp/vesk-race-abc";

SuperviseSettings settings() {
  return {kRaceId, {"/tmp/vesk-race-"}};
}

Notice notice(std::uint64_t id, int process, Role role, std::optional<std::string> path) {
  return {id, process, role, "openat", std::move(path)};
}

// Change point 1 makes the first call that counts as a point the held one, so a test picks the
// held call by its place in the script.
RunPlan holding_first(std::chrono::milliseconds bound = 250ms) {
  RunPlan plan;
  plan.points_bound = 10;
  plan.change_points = {1};
  plan.release_rank = {0};
  plan.hold_bound = bound;
  return plan;
}

TEST(InsideHome, NeedsAHomeNameAfterThePrefix) {
  // Each of the two accepted paths matches a different prefix, so both entries must be tried.
  const std::vector<std::string> prefixes = {"/tmp/vesk-race-", "/private/tmp/vesk-race-"};
  EXPECT_TRUE(inside_home("/tmp/vesk-race-x/.zeb", prefixes));
  EXPECT_TRUE(inside_home("/private/tmp/vesk-race-x", prefixes));
  EXPECT_FALSE(inside_home("/tmp/vesk-race-", prefixes));
  // The prefix has to match from the start of the path, not somewhere inside it.
  EXPECT_FALSE(inside_home("/tmp/other/vesk-race-x", prefixes));
  EXPECT_FALSE(inside_home("/usr/lib/libc.so.6", prefixes));
}

TEST(Supervise, TheRacesOwnCallsAndCallsOutsideTheHomeAreNeverPoints) {
  FakeSource source({
      notice(1, kRaceId, Role::Other, kHomePath + "/.claude/settings.json"),
      notice(2, kListenerId, Role::Listener, "/usr/lib/libc.so.6"),
      notice(3, kListenerId, Role::Listener, std::nullopt),
      notice(4, kListenerId, Role::Listener, kHomePath + "/.zeb/veskery/L/info.json"),
  });
  Schedule schedule(holding_first());
  const std::atomic<bool> stop = false;
  EXPECT_EQ(supervise(source, settings(), schedule, stop), "");
  // The first point is the listener's call in the home: held, and released when the run ended.
  EXPECT_EQ(source.continued, (Ids{1, 2, 3, 4}));
  // The ids would come out in the same order if calls 1 to 3 were points, so it is this count that
  // tells them apart.
  EXPECT_EQ(schedule.counts().points, 1u);
  EXPECT_EQ(schedule.counts().held, 1u);
}

TEST(Supervise, AHeldCallGoesOnOnceTheOtherProcessMovesOn) {
  FakeSource source({
      notice(1, kListenerId, Role::Listener, kHomePath + "/.zeb/veskery/L/claimed"),
      notice(2, kHookId, Role::HookCheck, kHomePath + "/.zeb/veskery/L/inbox"),
      notice(3, kHookId, Role::HookCheck, "/dev/null"),
  });
  // A minute is far longer than the script takes, so the hold cannot end by time.
  Schedule schedule(holding_first(60s));
  const std::atomic<bool> stop = false;
  supervise(source, settings(), schedule, stop);
  // Call 1 must come before 3: had it waited for the release at the end of the run, it would be
  // last.
  EXPECT_EQ(source.continued, (Ids{2, 1, 3}));
  EXPECT_TRUE(schedule.counts().crossed);
}

TEST(Supervise, ReleasesAHeldCallAtItsBoundWhileNothingElseComes) {
  // With false the source answers NoNotice once the script is empty, so the loop keeps turning
  // until stop is set.
  FakeSource source({notice(1, kHookId, Role::HookCheck, kHomePath + "/.zeb/veskery/L/claimed")},
                    false);
  Schedule schedule(holding_first(30ms));
  std::atomic<bool> stop = false;
  Clock::time_point stopped_at;
  // The source never ends by itself; the test stops it once the call has gone on (10 s at most:
  // a bound far past the hold's, so that only a call never released ends it).
  std::thread stopper([&] {
    // Only the atomic count may be read from this thread while supervise is still appending to the
    // vectors.
    harness::fixture::eventually([&] { return source.continued_count.load() != 0; }, 10s);
    stopped_at = Clock::now();
    stop = true;
  });
  // Taken before the call is received, so the time measured below cannot be shorter than the hold
  // itself.
  const auto start = Clock::now();
  supervise(source, settings(), schedule, stop);
  // The join also makes stopped_at readable here without a race.
  stopper.join();
  ASSERT_EQ(source.continued, Ids{1});
  // Held for its bound, and let go by it rather than by the end of the run.
  EXPECT_GE(source.continued_at[0] - start, 30ms);
  // A call let go only by the final release would be continued after stop was set, and so after
  // stopped_at.
  EXPECT_LE(source.continued_at[0], stopped_at);
}

TEST(Supervise, ReportsWhyTheSourceFailed) {
  // Ends on the first receive with a reason, which supervise must return in place of the source's
  // refusal.
  struct FailingSource final : NotificationSource {
    Received receive(Clock::time_point) override { return SourceEnded{"poll: bad descriptor"}; }
    void continue_call(std::uint64_t) override {}
  } source;
  Schedule schedule(holding_first());
  const std::atomic<bool> stop = false;
  EXPECT_EQ(supervise(source, settings(), schedule, stop), "poll: bad descriptor");
}

}  // namespace
}  // namespace sched
