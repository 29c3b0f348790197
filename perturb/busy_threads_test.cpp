#include "perturb/busy_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/testing/eventually.h"

namespace perturb {
namespace {

#ifdef __linux__
// The niceness of each thread of this process named "busy ...", from /proc.
std::vector<int> busy_thread_niceness() {
  std::vector<int> niceness;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat_file(task.path() / "stat");
    const std::string stat{std::istreambuf_iterator<char>(stat_file),
                           std::istreambuf_iterator<char>()};
    // "<tid> (<name>) <state> ...": niceness is the 17th field after the name.
    const std::size_t name_start = stat.find('(');
    const std::size_t name_end = stat.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos ||
        stat.compare(name_start + 1, 5, "busy ") != 0) {
      continue;
    }
    std::istringstream fields(stat.substr(name_end + 2));
    std::string field;
    for (int i = 0; i < 17; ++i) {
      fields >> field;
    }
    niceness.push_back(std::stoi(field));
  }
  return niceness;
}
#endif

TEST(BusyThreads, RunAtRandomNicenessUntilDropped) {
  {
    harness::Result<BusyThreads> busy = BusyThreads::start(6, 3, 9, 42);
    ASSERT_TRUE(busy) << busy.error().message();
    EXPECT_EQ(busy->size(), 6u);
#ifdef __linux__
    const std::vector<int> niceness = busy_thread_niceness();
    ASSERT_EQ(niceness.size(), 6u);
    for (int value : niceness) {
      EXPECT_GE(value, 3);
      EXPECT_LE(value, 9);
    }
    EXPECT_GT(std::set<int>(niceness.begin(), niceness.end()).size(), 1u)
        << "every thread drew the same niceness";
#endif
    // Moving the handle moves the threads; the moved-from handle owns none.
    BusyThreads moved = std::move(*busy);
    EXPECT_EQ(moved.size(), 6u);
  }
#ifdef __linux__
  // A joined thread's entry can stay in /proc for a moment: the join returns as the thread
  // leaves, before the kernel has dropped its task.
  harness::fixture::eventually([] { return busy_thread_niceness().empty(); },
                               std::chrono::seconds(5));
  EXPECT_TRUE(busy_thread_niceness().empty()) << "a busy thread outlived its handle";
#endif
}

}  // namespace
}  // namespace perturb
