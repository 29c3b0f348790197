/*
 * Runs the checks made before a soak against real files in temporary directories, comparing whole
 * messages and what is left on disk afterwards. Each test makes its own directory, so leftovers
 * from one cannot affect another.
 */
#include "soak/commands/preflight.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "harness/testing/temp_dir.h"
#include "soak/testing/folder_entries.h"

namespace soak {
namespace {

namespace fs = std::filesystem;
using harness::fixture::TempDir;

using fixture::entries_in;

TEST(CheckRaceExecutable, WantsAProgramTheSystemWouldStart) {
  const TempDir dir;
  const fs::path text = dir.write("notes.txt", "not a program\n");
  EXPECT_EQ(
      check_race_executable(dir.path() / "missing").message(),
      "no race executable at " + (dir.path() / "missing").string() + " (name one with --exe)");
  // Both paths exist, so they pass the first check and must be refused by the second, the
  // directory included.
  for (const fs::path& path : {text, dir.path()}) {
    EXPECT_EQ(
        check_race_executable(path).message(),
        path.string() + " is not an executable program (name the race executable with --exe)");
  }
  EXPECT_TRUE(check_race_executable(FAKE_VESK_PATH));
}

TEST(CheckWritableFile, TriesTheFileAndLeavesItAsItWas) {
  const TempDir dir;
  const fs::path kept = dir.write("kept.json", "{}\n");
  EXPECT_TRUE(check_writable_file(kept, "the JSON document"));
  // Still the 3 bytes written above: opening for append did not truncate the file.
  EXPECT_EQ(fs::file_size(kept), 3u);
  EXPECT_TRUE(check_writable_file(dir.path() / "new.json", "the JSON document"));
  EXPECT_FALSE(fs::exists(dir.path() / "new.json"));

  EXPECT_EQ(check_writable_file(dir.path(), "the JSON document").message(),
            "cannot write the JSON document to " + dir.path().string() + ": it is a directory");
  // The parent folder is missing, so the open itself fails and the message ends with the system's
  // error text.
  const fs::path in_missing = dir.path() / "missing" / "soak.json";
  EXPECT_EQ(check_writable_file(in_missing, "the picture").message(),
            "cannot write the picture to " + in_missing.string() + ": " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(CheckOutputDir, WantsAFolderThatCanTakeFilesAndMakesNothing) {
  const TempDir dir;
  EXPECT_TRUE(check_output_dir(std::nullopt));
  EXPECT_TRUE(check_output_dir(dir.path()));
  // Two levels are missing, so the check climbs to the temporary directory and probes there.
  EXPECT_TRUE(check_output_dir(dir.path() / "new" / "deeper"));
  EXPECT_EQ(entries_in(dir.path()), 0u);

  const fs::path file = dir.write("file", "");
  // The climb from the missing entry stops at a regular file, which the message names.
  EXPECT_EQ(check_output_dir(file / "out").message(), "cannot save failing runs' outputs in " +
                                                          (file / "out").string() + ": " +
                                                          file.string() + " is not a directory");
}

}  // namespace
}  // namespace soak
