#include "process/live_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "harness/testing/eventually.h"
#include "harness/testing/temp_dir.h"
#include "process/owned_child.h"
#include "process/testing/test_child.h"
#include "process/testing/test_program.h"

namespace process {
namespace {

namespace fs = std::filesystem;

// A run that ends through exit() while its test still runs (a fatal error, an output error, or
// the driver returning from main) is not unwound: the registry alone ends its children and
// removes its homes.
TEST(LiveRegistryDeathTest, ExitEndsLiveChildrenAndRemovesHomes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Named through the environment: the death test's child runs this test anew, up to the
  // statement, in a process of its own, where another folder would come out (and, as the child
  // exits without unwinding, stay behind).
  std::optional<harness::fixture::TempDir> dir;
  if (std::getenv("LIVE_REGISTRY_TEST_DIR") == nullptr) {
    dir.emplace("live_registry_test");
    testing::set_environment_variable("LIVE_REGISTRY_TEST_DIR", dir->path().string());
  }
  const fs::path folder = std::getenv("LIVE_REGISTRY_TEST_DIR");
  const fs::path record = folder / "record.txt";
  EXPECT_EXIT(
      {
        const fs::path home = folder / "home";
        fs::create_directory(home);
        {
          const LiveHold hold;
          add_live_home(hold, home);
        }
        OwnedChild child =
            OwnedChild::spawn({testing::test_program_path(), {"sleep"}, {}, StdinMode::Empty})
                .value();
        std::ofstream(record) << child->id() << "\n" << home.string() << "\n";
        std::exit(101);
      },
      ::testing::ExitedWithCode(101), "");
  testing::set_environment_variable("LIVE_REGISTRY_TEST_DIR", std::nullopt);
  std::int64_t pid = 0;
  std::string home;
  std::ifstream(record) >> pid >> home;
  ASSERT_NE(pid, 0);
  EXPECT_FALSE(fs::exists(home)) << "the home outlived the process";
  // Killed before the process ended; whoever adopted it reaps it.
  harness::fixture::eventually([&] { return !testing::process_running(pid); },
                               std::chrono::seconds(10), std::chrono::milliseconds(5));
  EXPECT_FALSE(testing::process_running(pid)) << "the child outlived the process";
}

}  // namespace
}  // namespace process
