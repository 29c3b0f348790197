/*
 * Checks the cgroup arithmetic against a made-up hierarchy and the full query against the real
 * system. Each case writes limit and usage files into a temporary folder, builds a mountinfo line
 * pointing there, and passes both texts to cgroup_memory_room(), so the result does not depend on
 * the machine's own cgroups.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/platform/available_memory.h"
#include "harness/testing/temp_dir.h"

namespace harness {
namespace {

using fixture::TempDir;

TEST(CgroupMemoryRoom, TakesTheLeastRoomOfTheProcessFolderAndItsAncestors) {
  struct Case {
    const char* name;
    const char* own_cgroups;
    // A mount at a folder of the fixture: {folder, type, options}, the hierarchy's root mounted.
    std::vector<std::string> mount;
    // Paths are relative to the temporary folder and begin with the mount's folder, mount[0].
    std::vector<std::pair<const char*, const char*>> files;
    std::optional<std::uint64_t> room;
  };
  // In the ancestor case the job folder leaves 1000 - 400 = 600 and its parent 2000 - 1900 = 100,
  // so 100 wins. 9223372036854771712 is 2^63 - 4096, above the 2^60 cutoff, hence nullopt. In the
  // last case the cpu line is skipped because it does not name the memory controller.
  const Case cases[] = {
      {"v2, the process's own limit",
       "0::/ci/job\n",
       {"unified", "cgroup2", "rw"},
       {{"unified/ci/job/memory.max", "1000\n"},
        {"unified/ci/job/memory.current", "400\n"},
        {"unified/ci/memory.max", "max\n"},
        {"unified/ci/memory.current", "900\n"}},
       600},
      {"v2, an ancestor with less room",
       "0::/ci/job\n",
       {"unified", "cgroup2", "rw"},
       {{"unified/ci/job/memory.max", "1000\n"},
        {"unified/ci/job/memory.current", "400\n"},
        {"unified/ci/memory.max", "2000\n"},
        {"unified/ci/memory.current", "1900\n"}},
       100},
      {"v2, no limit",
       "0::/ci\n",
       {"unified", "cgroup2", "rw"},
       {{"unified/ci/memory.max", "max\n"}, {"unified/ci/memory.current", "900\n"}},
       std::nullopt},
      {"v1, usage past the limit",
       "4:memory:/box\n",
       {"memory", "cgroup", "rw,memory"},
       {{"memory/box/memory.limit_in_bytes", "4096\n"},
        {"memory/box/memory.usage_in_bytes", "8192\n"}},
       0},
      {"v1, the limit no one set",
       "4:memory:/box\n",
       {"memory", "cgroup", "rw,memory"},
       {{"memory/box/memory.limit_in_bytes", "9223372036854771712\n"},
        {"memory/box/memory.usage_in_bytes", "8192\n"}},
       std::nullopt},
      {"v1, the memory controller's own mount only",
       "4:memory:/box\n3:cpu:/box\n",
       {"memory", "cgroup", "rw,memory"},
       {{"memory/box/memory.limit_in_bytes", "5000\n"},
        {"memory/box/memory.usage_in_bytes", "1000\n"}},
       4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's limit files out of the next.
    const TempDir dir("cgroup_memory");
    for (const auto& [name, text] : c.files) {
      dir.write(name, text);
    }
    const std::filesystem::path mount_point = dir.path() / c.mount[0];
    std::filesystem::create_directories(mount_point);
    // The fourth field, "/", is the mounted root and the fifth the mount point; after the dash
    // come type, source and options, with the type repeated as the source.
    const std::string mounts = "36 27 0:32 / " + mount_point.string() + " rw,relatime - " +
                               c.mount[1] + " " + c.mount[1] + " " + c.mount[2] + "\n";
    EXPECT_EQ(cgroup_memory_room(c.own_cgroups, mounts), c.room);
  }
}

TEST(AvailableMemory, IsKnownOnThisSystem) {
  const std::optional<std::uint64_t> available = available_memory();
  // Stops here on nullopt, since the next line dereferences the value.
  ASSERT_TRUE(available);
  EXPECT_GT(*available, 0u);
}

}  // namespace
}  // namespace harness
