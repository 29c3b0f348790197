#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>

// The CLI children and sandbox homes alive in this process. Whatever ends the process first kills
// the children with their groups and removes the homes, then lets the process end as it would
// have: a return from main or exit() (a fatal error, an output error, a run that ends while a
// test still runs), and every signal whose default action ends the process (on Windows Ctrl-C,
// Ctrl-Break and closing the console). Only what cannot be caught (SIGKILL) leaves them behind.

namespace process {

// The registry's lock. While one is held the emergency cleanup waits, so that it never falls
// between starting a child (or filling a home) and recording it, or between removing one and
// forgetting it. Once the cleanup has begun, taking one blocks until the process ends. The first
// one installs the signal handling and the cleanup at exit.
class LiveHold {
 public:
  LiveHold();
  LiveHold(const LiveHold&) = delete;
  LiveHold& operator=(const LiveHold&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

// `id` is ChildProcess::id() of a child started in a group of its own. Forget it only once it has
// been killed and reaped, or has ended and been reaped.
void add_live_child(const LiveHold& hold, std::int64_t id);
void remove_live_child(const LiveHold& hold, std::int64_t id);

void add_live_home(const LiveHold& hold, const std::filesystem::path& home);
void remove_live_home(const LiveHold& hold, const std::filesystem::path& home);

// The platform part, for live_registry.cpp alone.
namespace live_registry_platform {

// Arranges that `cleanup` runs, on an ordinary thread, when one of the signals arrives, and that
// the process then ends as that signal ends it. Called once. A signal that this process ignores
// stays ignored.
void install_signal_cleanup(void (*cleanup)());

// Kills the child `id` with its group, unless its owner has already reaped it, and waits a few
// seconds at most for it to end, without reaping it. Callable while the owner uses the child.
void stop_live_child(std::int64_t id);

}  // namespace live_registry_platform

}  // namespace process
