/*
 * Checks the cgroup quota arithmetic and the folder search against files written to temporary
 * directories, so the results do not depend on the machine's own cgroups. The first test gives one
 * folder's files straight to cgroup_folder_cpu_limit. The second builds a small tree, composes
 * matching mountinfo text with mount_line and passes both texts to cgroup_cpu_limit. Both are
 * tables of rows, each with the files to write and the limit expected, where nullopt stands for no
 * quota.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "harness/platform/usable_processors.h"
#include "harness/testing/temp_dir.h"

namespace harness {
namespace {

using fixture::TempDir;

// Covers both file formats, with quotas below, at and between whole processors. The short-period
// row shows that the ratio counts and not the quota alone: 50000 over 10000 is 5.
TEST(CgroupFolderCpuLimit, RoundsTheQuotaUpToWholeProcessors) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    std::optional<unsigned> limit;
  };
  const Case cases[] = {
      {"v2 without a quota", {{"cpu.max", "max 100000\n"}}, std::nullopt},
      {"v2 one and a half", {{"cpu.max", "150000 100000\n"}}, 2},
      {"v2 exactly two", {{"cpu.max", "200000 100000\n"}}, 2},
      {"v2 a tenth", {{"cpu.max", "10000 100000\n"}}, 1},
      {"v2 without a period", {{"cpu.max", "150000\n"}}, std::nullopt},
      {"v2 not a number", {{"cpu.max", "lots 100000\n"}}, std::nullopt},
      {"v1 without a quota",
       {{"cpu.cfs_quota_us", "-1\n"}, {"cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 two and a half",
       {{"cpu.cfs_quota_us", "250000\n"}, {"cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 a short period", {{"cpu.cfs_quota_us", "50000\n"}, {"cpu.cfs_period_us", "10000\n"}}, 5},
      {"v1 without a period", {{"cpu.cfs_quota_us", "50000\n"}}, std::nullopt},
      {"no files", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that rows do not share files: a cpu.max from a v2 row would be read
    // ahead of a later row's v1 files.
    const TempDir dir("cgroup_folder");
    for (const auto& [name, text] : c.files) {
      dir.write(name, text);
    }
    EXPECT_EQ(cgroup_folder_cpu_limit(dir.path()), c.limit);
  }
}

// A line of /proc/self/mountinfo that mounts a hierarchy's folder `root` at `mount_point`.
std::string mount_line(const std::string& root, const std::string& mount_point,
                       const std::string& type, const std::string& options) {
  // The type and the options follow the " - " separator. For v1 mounts the options name the
  // controllers, which is how a row marks the hierarchy that has cpu.
  return "36 27 0:32 " + root + " " + mount_point + " rw,relatime - " + type + " " + type + " " +
         options + "\n";
}

// Several rows plant a quota that a wrong search would pick up. In the cpuacct row the memory
// hierarchy holds 100000 over 100000, which would give 1, while the right path finds no quota in
// box/run and 400000 over 100000 in box, so 4. In the row outside the namespace's root, the
// cpu.max above the mount point would give 1, but the search must stop at the mount and answer 2.
TEST(CgroupCpuLimit, FindsTheProcessFolderAndTakesTheSmallestQuotaUpToTheMount) {
  struct Case {
    const char* name;
    const char* own_cgroups;
    // Mounts at folders of the fixture: {root, folder, type, options}.
    std::vector<std::vector<std::string>> mounts;
    // Paths are relative to the fixture directory, so they begin with the folder of a mount when
    // the file belongs to that hierarchy.
    std::vector<std::pair<const char*, const char*>> files;
    std::optional<unsigned> limit;
  };
  const Case cases[] = {
      {"v2, the process's own folder",
       "0::/user.slice/job\n",
       {{"/", "unified", "cgroup2", "rw"}},
       {{"unified/user.slice/job/cpu.max", "300000 100000\n"},
        {"unified/user.slice/cpu.max", "max 100000\n"}},
       3},
      {"v2, an ancestor's smaller quota",
       "0::/user.slice/job\n",
       {{"/", "unified", "cgroup2", "rw"}},
       {{"unified/user.slice/job/cpu.max", "300000 100000\n"},
        {"unified/user.slice/cpu.max", "120000 100000\n"}},
       2},
      {"v2, no quota anywhere",
       "0::/user.slice/job\n",
       {{"/", "unified", "cgroup2", "rw"}},
       {{"unified/user.slice/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 in a container, its folder mounted as the root",
       "0::/\n",
       {{"/", "cg", "cgroup2", "rw"}},
       {{"cg/cpu.max", "200000 100000\n"}},
       2},
      {"v1, cpu beside cpuacct",
       "5:memory:/box\n4:cpu,cpuacct:/box/run\n",
       {{"/", "cpu,cpuacct", "cgroup", "rw,cpu,cpuacct"}, {"/", "memory", "cgroup", "rw,memory"}},
       {{"cpu,cpuacct/box/run/cpu.cfs_quota_us", "-1\n"},
        {"cpu,cpuacct/box/run/cpu.cfs_period_us", "100000\n"},
        {"cpu,cpuacct/box/cpu.cfs_quota_us", "400000\n"},
        {"cpu,cpuacct/box/cpu.cfs_period_us", "100000\n"},
        {"memory/box/cpu.cfs_quota_us", "100000\n"},
        {"memory/box/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1, a deeper folder of the hierarchy mounted",
       "4:cpu:/docker/abc\n",
       {{"/docker/abc", "cpu", "cgroup", "rw,cpu"}},
       {{"cpu/cpu.cfs_quota_us", "150000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       2},
      {"hybrid: the quota on the v1 side, none on v2",
       "4:cpu:/\n0::/\n",
       {{"/", "cpu", "cgroup", "rw,cpu"}, {"/", "unified", "cgroup2", "rw"}},
       {{"cpu/cpu.cfs_quota_us", "100000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       1},
      {"a mount point with a space in it",
       "0::/job\n",
       {{"/", "with space", "cgroup2", "rw"}},
       {{"with space/job/cpu.max", "200000 100000\n"}},
       2},
      {"a folder outside the namespace's root",
       "0::/../other\n",
       {{"/", "unified", "cgroup2", "rw"}},
       {{"cpu.max", "100000 100000\n"}, {"unified/cpu.max", "200000 100000\n"}},
       2},
      {"no cgroup mounted",
       "0::/job\n",
       {},
       {{"unified/job/cpu.max", "100000 100000\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir("cgroup_tree");
    for (const auto& [name, text] : c.files) {
      dir.write(name, text);
    }
    // An ordinary mount comes first in each row, so the search has to pass over lines that are not
    // cgroups; in the last row it is the only line.
    std::string mounts = mount_line("/", "/", "ext4", "rw");
    for (const std::vector<std::string>& mount : c.mounts) {
      std::string mount_point = (dir.path() / mount[1]).string();
      // Created under its real name, before the escaping below changes the string. This also makes
      // mounts that have no files in the row, such as the v2 side of the hybrid one.
      std::filesystem::create_directories(mount_point);
      // mountinfo writes a space in a path as \040, because spaces separate its fields. The search
      // resumes at the replacement, which holds no space, so the loop ends once the last one is
      // replaced.
      for (std::size_t at = 0; (at = mount_point.find(' ', at)) != std::string::npos;) {
        mount_point.replace(at, 1, "\\040");
      }
      mounts += mount_line(mount[0], mount_point, mount[2], mount[3]);
    }
    EXPECT_EQ(cgroup_cpu_limit(c.own_cgroups, mounts), c.limit);
  }
}

}  // namespace
}  // namespace harness
