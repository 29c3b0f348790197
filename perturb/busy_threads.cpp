/*
 * Loads the processors with threads that do arithmetic until told to stop. `start` draws each
 * thread's niceness from one seeded generator, launches it on `State::spin`, then waits for the
 * threads to report how setting their niceness went. An error or a timeout there stops and joins
 * them all. The threads reach `State` through a raw pointer, so it lives on the heap, where its
 * address survives a move of the handle, and it is destroyed after the join.
 */
#include "perturb/busy_threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "harness/platform/native_thread.h"
#include "perturb/thread_niceness.h"

namespace perturb {
namespace {

constexpr std::size_t kStackSize = std::size_t{64} * 1024;
// A thread that has not lowered its priority by then did not start in any useful sense.
constexpr std::chrono::seconds kStartTimeout{10};
// Spins between two looks at the stop flag: some microseconds of work.
constexpr int kSpinsPerLook = 10000;

}  // namespace

struct BusyThreads::State {
  std::atomic<bool> stop{false};
  std::vector<harness::NativeThread> threads;
  // How many threads have set their niceness, and the first error one of them met.
  std::mutex mutex;
  std::condition_variable settled;
  std::size_t ready = 0;
  std::error_code niceness_error;
  std::atomic<std::uint64_t> sink{0};

  // Runs on the busy thread. It notifies on a failure too, so that `start` can give up before the
  // other threads have reported.
  void report_ready(std::error_code error) {
    const std::lock_guard lock(mutex);
    ++ready;
    if (error && !niceness_error) {
      niceness_error = error;
    }
    settled.notify_all();
  }

  void spin(int niceness) {
    report_ready(set_current_thread_niceness(niceness));
    std::uint64_t value = 1;
    while (!stop.load(std::memory_order_relaxed)) {
      for (int i = 0; i < kSpinsPerLook; ++i) {
        // Each step needs the one before it, and unsigned overflow wraps, so the value may run on
        // freely.
        value = value * 6364136223846793005u + 1442695040888963407u;
      }
    }
    sink.fetch_add(value, std::memory_order_relaxed);  // keeps the loop from being optimised out
  }

  void stop_and_join() {
    stop = true;
    for (harness::NativeThread& thread : threads) {
      thread.join();
    }
    threads.clear();
  }
};

harness::Result<BusyThreads> BusyThreads::start(std::size_t count, int niceness_min,
                                                int niceness_max, std::uint64_t seed) {
  auto state = std::make_unique<State>();
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> draw_niceness(niceness_min, niceness_max);
  for (std::size_t i = 0; i < count; ++i) {
    const int niceness = draw_niceness(random);
    State* shared = state.get();
    harness::Result<harness::NativeThread> thread = harness::NativeThread::start(
        "busy " + std::to_string(i), kStackSize, [shared, niceness] { shared->spin(niceness); });
    if (!thread) {
      state->stop_and_join();
      return thread.error();
    }
    state->threads.push_back(std::move(*thread));
  }
  std::unique_lock lock(state->mutex);
  // With a count of 0 the condition holds at once.
  const bool all_ready = state->settled.wait_for(
      lock, kStartTimeout, [&] { return state->ready == count || state->niceness_error; });
  const std::error_code error =
      !all_ready ? std::make_error_code(std::errc::timed_out) : state->niceness_error;
  // A thread on its way into `report_ready` needs this mutex; joining it while holding the lock
  // would deadlock.
  lock.unlock();
  if (error) {
    state->stop_and_join();
    return error;
  }
  return BusyThreads(std::move(state));
}

BusyThreads::BusyThreads(std::unique_ptr<State> state) : state_(std::move(state)) {}
BusyThreads::BusyThreads(BusyThreads&&) noexcept = default;

BusyThreads& BusyThreads::operator=(BusyThreads&& other) noexcept {
  if (this != &other) {
    // The old threads still use the old `State`, so they must end before the assignment destroys
    // it.
    if (state_) {
      state_->stop_and_join();
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

BusyThreads::~BusyThreads() {
  if (state_) {
    state_->stop_and_join();
  }
}

std::size_t BusyThreads::size() const {
  return state_ ? state_->threads.size() : 0;
}

}  // namespace perturb
