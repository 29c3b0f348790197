#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

#include "sched/notification_source.h"

namespace sched::fixture {

// A notification source that hands out scripted notices, one per receive, and records the ids
// continued, in order. Once the script is done it answers NoNotice until `end_after_script`
// says the processes ended.
class FakeSource final : public NotificationSource {
 public:
  explicit FakeSource(std::deque<Notice> script, bool end_after_script = true)
      : script_(std::move(script)), end_after_script_(end_after_script) {}

  Received receive(std::chrono::steady_clock::time_point) override {
    if (script_.empty()) {
      return end_after_script_ ? Received(SourceEnded{}) : Received(NoNotice{});
    }
    Notice next = std::move(script_.front());
    script_.pop_front();
    return next;
  }

  void continue_call(std::uint64_t id) override {
    continued.push_back(id);
    continued_at.push_back(std::chrono::steady_clock::now());
    continued_count.fetch_add(1);
  }

  // Read by the test once supervise has returned, but for the count.
  std::vector<std::uint64_t> continued;
  std::vector<std::chrono::steady_clock::time_point> continued_at;
  std::atomic<std::size_t> continued_count = 0;

 private:
  std::deque<Notice> script_;
  bool end_after_script_;
};

}  // namespace sched::fixture
