/*
 * Runs the loop that takes file call notices from a source, asks the schedule which calls may go
 * on, and continues those. The schedule answers with lists of ids, which may include calls held
 * earlier. A stop request and the source's end both leave through the same final release.
 */
#include "sched/supervisor.h"

#include <algorithm>

namespace sched {
namespace {

void continue_all(NotificationSource& source, const std::vector<std::uint64_t>& ids) {
  for (const std::uint64_t id : ids) {
    source.continue_call(id);
  }
}

}  // namespace

bool inside_home(const std::string& path, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
    // "/tmp/vesk-race-" itself names no home; a home has a name after the prefix.
    return path.size() > prefix.size() && path.starts_with(prefix);
  });
}

std::string supervise(NotificationSource& source, const SuperviseSettings& settings,
                      Schedule& schedule, const std::atomic<bool>& stop) {
  std::string reason;
  while (!stop.load()) {
    auto deadline = Clock::now() + kReceiveSlice;
    // Waking when the next hold ends keeps a hold from overrunning by up to a whole slice.
    if (const auto hold_ends = schedule.next_deadline()) {
      deadline = std::min(deadline, *hold_ends);
    }
    Received received = source.receive(deadline);
    if (auto* ended = std::get_if<SourceEnded>(&received)) {
      reason = std::move(ended->reason);
      break;
    }
    if (auto* notice = std::get_if<Notice>(&received)) {
      // Tested before the path, since the race's own calls inside the home would otherwise count
      // as points.
      if (notice->process == settings.race_process) {
        source.continue_call(notice->id);
      } else if (notice->path && inside_home(*notice->path, settings.home_prefixes)) {
        // Braces evaluate left to right, so role_of sees the notice before its strings are moved
        // out.
        continue_all(source, schedule.on_point({notice->id, notice->process,
                                                source.role_of(*notice), std::move(notice->syscall),
                                                std::move(*notice->path), notice->flags},
                                               Clock::now()));
      } else {
        continue_all(source, schedule.on_outside_call(notice->id, notice->process));
      }
    }
    // Runs after notices too, so a steady stream of calls cannot keep an expired hold waiting.
    continue_all(source, schedule.on_time(Clock::now()));
  }
  continue_all(source, schedule.release_all());
  return reason.empty() ? source.refusal() : reason;
}

}  // namespace sched
