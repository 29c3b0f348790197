#include "race/live_registry.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <vector>

namespace race {
namespace {

namespace fs = std::filesystem;

struct Registry {
  std::mutex mutex;
  std::vector<std::int64_t> children;
  std::vector<fs::path> homes;
};

// Never destroyed: a signal may arrive while the process runs its static destructors.
Registry& registry() {
  alignas(Registry) static unsigned char storage[sizeof(Registry)];
  static Registry* const instance = new (storage) Registry;
  return *instance;
}

// Runs on the signal's cleanup thread. The lock is never released: from here on nobody starts a
// child or creates a home, and nobody can re-create a removed home through us.
void run_emergency_cleanup() {
  Registry& live = registry();
  live.mutex.lock();
  // The children first, so that none of them writes into a home while it is being removed.
  for (const std::int64_t id : live.children) {
    live_registry_platform::stop_live_child(id);
  }
  for (const fs::path& home : live.homes) {
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }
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
  std::call_once(installed,
                 [] { live_registry_platform::install_signal_cleanup(&run_emergency_cleanup); });
  lock_ = std::unique_lock(registry().mutex);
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

}  // namespace race
