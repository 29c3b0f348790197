#include "process/live_registry.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <new>
#include <system_error>
#include <vector>

#include "process/child_process.h"
#include "process/file_io.h"

namespace process {
namespace {

namespace fs = std::filesystem;

struct Registry {
  std::mutex mutex;
  // Never notified: once the cleanup has run, whoever takes a hold waits on it for good.
  std::condition_variable never;
  bool cleaned_up = false;
  std::vector<std::int64_t> children;
  std::vector<fs::path> homes;
};

// Never destroyed: a signal may arrive while the process runs its static destructors.
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const instance = new (storage) Registry;
  return *instance;
}

// Runs once, on a signal's cleanup thread or in exit(); a second caller (exit() while a signal's
// cleanup runs) waits for the first and finds nothing left to do. From then on nobody starts a
// child or creates a home, and nobody can re-create a removed home through us.
void run_emergency_cleanup() {
  Registry& live = registry();
  const std::lock_guard lock(live.mutex);
  if (live.cleaned_up) {
    return;
  }
  // The children first, so that none of them writes into a home while it is being removed.
  for (const std::int64_t id : live.children) {
    live_registry_platform::stop_live_child(id);
  }
  // And whatever the children left behind that left their groups.
  (void)end_adopted_processes();
  for (const fs::path& home : live.homes) {
    (void)remove_tree(home);
  }
  live.children.clear();
  live.homes.clear();
  live.cleaned_up = true;
}

template <class T>
void erase_one(std::vector<T>& items, const T& item) {
  if (const auto found = std::find(items.begin(), items.end(), item); found != items.end()) {
    items.erase(found);
  }
}

}  // namespace

LiveHold::LiveHold() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    live_registry_platform::install_signal_cleanup(&run_emergency_cleanup);
    // A return from main or exit() with a test still running: its worker is abandoned, not
    // unwound, so nothing else would end its children or remove its home.
    std::atexit(&run_emergency_cleanup);
  });
  Registry& live = registry();
  lock_ = std::unique_lock(live.mutex);
  live.never.wait(lock_, [&] { return !live.cleaned_up; });
}

void add_live_child(const LiveHold&, std::int64_t id) {
  registry().children.push_back(id);
}

void remove_live_child(const LiveHold&, std::int64_t id) {
  erase_one(registry().children, id);
}

void add_live_home(const LiveHold&, const fs::path& home) {
  registry().homes.push_back(home);
}

void remove_live_home(const LiveHold&, const fs::path& home) {
  erase_one(registry().homes, home);
}

}  // namespace process
