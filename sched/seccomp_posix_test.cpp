// The filter, the hand-over and the listener with the real kernel: a program under the filter
// whose every file call is a scheduling point, many of them held, sees every result unchanged.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "harness/testing/eventually.h"
#include "harness/testing/temp_dir.h"
#include "sched/rendezvous.h"
#include "sched/seccomp.h"
#include "sched/supervisor.h"

extern "C" char** environ;

namespace sched {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using harness::fixture::eventually;
using harness::fixture::TempDir;

int spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

int wait_for(int pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Passes a source through, counting the calls inside `home` that came, for another thread to see.
class CountingSource final : public NotificationSource {
 public:
  CountingSource(NotificationSource& inner, std::string home)
      : inner_(inner), home_(std::move(home)) {}
  Received receive(Clock::time_point deadline) override {
    Received received = inner_.receive(deadline);
    if (const auto* notice = std::get_if<Notice>(&received);
        notice != nullptr && notice->path && notice->path->starts_with(home_)) {
      in_home.fetch_add(1);
    }
    return received;
  }
  void continue_call(std::uint64_t id) override { inner_.continue_call(id); }
  std::atomic<int> in_home = 0;

 private:
  NotificationSource& inner_;
  std::string home_;
};

class SeccompTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto problem = kernel_support_problem()) {
      GTEST_SKIP() << *problem;
    }
  }
};

TEST_F(SeccompTest, TheProbeInstallsTheFilter) {
  EXPECT_EQ(wait_for(spawn({SCHED_EXEC_PATH, "--probe"})), 0);
}

TEST_F(SeccompTest, HeldCallsComeBackUnchanged) {
  const TempDir sockets("sched_test");
  const TempDir home("vesk-race-sched-test");
  ASSERT_FALSE(sockets.path().empty());
  ASSERT_FALSE(home.path().empty());
  auto opened = Rendezvous::open(sockets.path() / "run.sock");
  ASSERT_TRUE(std::holds_alternative<Rendezvous>(opened)) << std::get<std::string>(opened);
  Rendezvous& rendezvous = std::get<Rendezvous>(opened);
  const int child = spawn({SCHED_EXEC_PATH, (sockets.path() / "run.sock").string(),
                           SCHED_PROBE_PATH, home.path().string()});
  ASSERT_GT(child, 0);
  std::atomic<bool> stop = false;
  auto listener = rendezvous.accept_listener(child, Clock::now() + 30s, stop);
  ASSERT_TRUE(std::holds_alternative<int>(listener)) << std::get<std::string>(listener);
  auto source = open_listener_source(std::get<int>(listener));
  ASSERT_TRUE(source);

  // Every one of the first twenty points held, each until its bound: the probe's calls come in
  // one process, so nothing else releases them.
  RunPlan plan;
  plan.points_bound = 20;
  plan.hold_bound = 5ms;
  for (std::size_t point = 1; point <= 20; ++point) {
    plan.change_points.push_back(point);
    plan.release_rank.push_back(20 - point);
  }
  Schedule schedule(plan);
  // No race process: the probe's own calls are the CLI's.
  const SuperviseSettings settings{0, {(fs::temp_directory_path() / "vesk-race-").string()}};
  std::string ended;
  std::thread supervisor([&] { ended = supervise(*source, settings, schedule, stop); });
  const int status = wait_for(child);
  stop = true;
  supervisor.join();
  EXPECT_EQ(status, 0) << "the probe saw a changed result (its output says which)";
  EXPECT_EQ(ended, "");
  EXPECT_EQ(schedule.counts().held, 20u);
  // Three rounds of some twenty calls, each round in a folder of its own.
  EXPECT_GE(schedule.counts().points, 40u);
}

TEST_F(SeccompTest, RefusesAProgramThatNoNewPrivilegesWouldChange) {
  const TempDir sockets("sched_test");
  const TempDir home("vesk-race-sched-test");
  const fs::path program = sockets.path() / "setuid_probe";
  fs::copy_file(SCHED_PROBE_PATH, program);
  fs::permissions(program, fs::perms::set_uid | fs::perms::owner_all);
  auto opened = Rendezvous::open(sockets.path() / "run.sock");
  ASSERT_TRUE(std::holds_alternative<Rendezvous>(opened));
  const int child = spawn({SCHED_EXEC_PATH, (sockets.path() / "run.sock").string(),
                           program.string(), home.path().string()});
  std::atomic<bool> stop = false;
  auto listener = std::get<Rendezvous>(opened).accept_listener(child, Clock::now() + 30s, stop);
  ASSERT_TRUE(std::holds_alternative<int>(listener));
  auto source = open_listener_source(std::get<int>(listener));
  Schedule schedule(RunPlan{});
  const SuperviseSettings settings{0, {(fs::temp_directory_path() / "vesk-race-").string()}};
  std::string ended;
  std::thread supervisor([&] { ended = supervise(*source, settings, schedule, stop); });
  EXPECT_EQ(wait_for(child), 0);
  stop = true;
  supervisor.join();
  EXPECT_EQ(ended, "the CLI's program " + program.string() +
                       " is set-user-ID, which no-new-privileges (needed by the filter) would run "
                       "without; its runs would not test the CLI as installed");
}

TEST_F(SeccompTest, AProcessKilledWhileHeldEndsTheServing) {
  const TempDir sockets("sched_test");
  const TempDir home("vesk-race-sched-test");
  auto opened = Rendezvous::open(sockets.path() / "run.sock");
  ASSERT_TRUE(std::holds_alternative<Rendezvous>(opened));
  const int child = spawn({SCHED_EXEC_PATH, (sockets.path() / "run.sock").string(),
                           SCHED_PROBE_PATH, home.path().string()});
  std::atomic<bool> stop = false;
  auto listener = std::get<Rendezvous>(opened).accept_listener(child, Clock::now() + 30s, stop);
  ASSERT_TRUE(std::holds_alternative<int>(listener));
  auto listener_source = open_listener_source(std::get<int>(listener));
  CountingSource source(*listener_source, home.path().string());
  // The probe's first call in the home is held far longer than the test runs.
  RunPlan plan;
  plan.points_bound = 1;
  plan.change_points = {1};
  plan.release_rank = {0};
  plan.hold_bound = 600s;
  Schedule schedule(plan);
  const SuperviseSettings settings{0, {(fs::temp_directory_path() / "vesk-race-").string()}};
  std::atomic<bool> served = false;
  std::thread supervisor([&] {
    supervise(source, settings, schedule, stop);
    served = true;
  });
  eventually([&] { return source.in_home.load() != 0; }, 30s);
  ::kill(child, SIGKILL);
  EXPECT_EQ(wait_for(child), 128 + SIGKILL);
  // With its last process gone the listener ends, and serving with it, without a stop request.
  EXPECT_TRUE(eventually([&] { return served.load(); }, 30s));
  stop = true;
  supervisor.join();
  EXPECT_EQ(schedule.counts().held, 1u);
}

TEST_F(SeccompTest, AHelperWithNobodyToHandOverToNeverStartsTheProgram) {
  const TempDir sockets("sched_test");
  const fs::path marker = sockets.path() / "ran";
  const int child = spawn({SCHED_EXEC_PATH, (sockets.path() / "nobody.sock").string(),
                           "/usr/bin/touch", marker.string()});
  EXPECT_EQ(wait_for(child), 2);
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SeccompTest, AConnectionFromAnotherProcessIsNotTheListener) {
  const TempDir sockets("sched_test");
  auto opened = Rendezvous::open(sockets.path() / "run.sock");
  ASSERT_TRUE(std::holds_alternative<Rendezvous>(opened));
  // A helper for some other process connects; the rendezvous waits for its own, then gives up.
  const int other = spawn({SCHED_EXEC_PATH, (sockets.path() / "run.sock").string(), "/bin/true"});
  const std::atomic<bool> stop = false;
  auto listener =
      std::get<Rendezvous>(opened).accept_listener(other + 100000, Clock::now() + 500ms, stop);
  EXPECT_EQ(std::get<std::string>(listener), "the helper did not hand over the listener in time");
  wait_for(other);
}

}  // namespace
}  // namespace sched
