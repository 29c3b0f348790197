#pragma once

#include <optional>
#include <utility>

#include "harness/base/result.h"
#include "process/child_process.h"

namespace process {

// A CLI child that the race test owns: it runs in a group of its own, and dropping this handle
// kills that group and reaps the child (when it has not been reaped yet), so that no child
// outlives the test however it ends. While it lives, a signal that ends the process kills it too.
// The first start makes this process adopt its descendants' orphans (adopt_orphans). Use from one
// thread at a time.
class OwnedChild {
 public:
  // Starts `command` in a group of its own and records it. Errors as ChildProcess::spawn.
  static harness::Result<OwnedChild> spawn(ChildCommand command);

  OwnedChild(OwnedChild&& other) noexcept
      : child_(std::exchange(other.child_, std::nullopt)), ended_(other.ended_) {}
  OwnedChild& operator=(OwnedChild&&) = delete;
  ~OwnedChild() { end(); }

  ChildProcess& operator*() { return *child_; }
  ChildProcess* operator->() { return &*child_; }
  const ChildProcess* operator->() const { return &*child_; }

  // Kills the group and reaps the child now, ignoring errors; what dropping the handle does.
  void end();

 private:
  explicit OwnedChild(ChildProcess child) : child_(std::move(child)) {}
  std::optional<ChildProcess> child_;
  bool ended_ = false;
};

}  // namespace process
