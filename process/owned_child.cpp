#include "process/owned_child.h"

#include <mutex>

#include "process/live_registry.h"

namespace process {

harness::Result<OwnedChild> OwnedChild::spawn(ChildCommand command) {
  command.own_group = true;
  // A process the child starts that leaves the child's group stays within reach.
  static std::once_flag adopting;
  std::call_once(adopting, [] { (void)adopt_orphans(); });
  // Started and recorded under one hold, so that a signal never finds it started but unknown.
  const LiveHold hold;
  harness::Result<ChildProcess> child = ChildProcess::spawn(command);
  if (!child) {
    return child.error();
  }
  add_live_child(hold, child->id());
  return OwnedChild(std::move(child).value());
}

void OwnedChild::end() {
  if (!child_ || ended_) {
    return;
  }
  ended_ = true;
  const LiveHold hold;
  // Harmless for a child already reaped; the kill ends a running one, so the wait is short.
  (void)child_->kill();
  (void)child_->wait();
  remove_live_child(hold, child_->id());
}

}  // namespace process
