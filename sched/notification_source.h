#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "sched/call.h"

namespace sched {

// A file call that the kernel stopped, as a source describes it once it has read the call's
// path and checked that the call is still waiting.
struct Notice {
  std::uint64_t id = 0;
  int process = 0;          // the calling thread's process (thread group) id
  Role role = Role::Other;  // as far as the source knows it without looking (see role_of)
  std::string syscall;
  // Absolute and lexically normal; nullopt when the call names no path or it could not be read.
  std::optional<std::string> path;
  std::uint64_t flags = 0;  // an open's flags; 0 for other calls
};

// Nothing came before the deadline.
struct NoNotice {};
// Every process under the filter has ended, or the source failed: nothing more will come.
struct SourceEnded {
  std::string reason;  // empty when the processes ended
};

using Received = std::variant<Notice, NoNotice, SourceEnded>;

// Where a run's stopped file calls come from: the seccomp listener, or a fake in tests. One
// thread uses it.
class NotificationSource {
 public:
  virtual ~NotificationSource() = default;

  // Waits until `deadline` at most for the next stopped call.
  virtual Received receive(std::chrono::steady_clock::time_point deadline) = 0;

  // Lets call `id` go on unchanged. A call whose process died meanwhile is no error.
  virtual void continue_call(std::uint64_t id) = 0;

  // The role of the notice's process, asked only for calls inside the sandbox home, since
  // finding it may cost a read of the process's arguments. By default the notice's own.
  virtual Role role_of(const Notice& notice) { return notice.role; }

  // Why the processes seen so far cannot be scheduled faithfully (a CLI that no-new-privileges
  // runs without the privileges it was installed with); empty when nothing is wrong.
  virtual std::string refusal() const { return {}; }
};

}  // namespace sched
