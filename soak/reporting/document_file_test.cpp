#include "soak/reporting/document_file.h"

#include <gtest/gtest.h>

#include "harness/testing/read_file.h"
#include "harness/testing/temp_dir.h"
#include "soak/testing/folder_entries.h"

namespace soak {
namespace {

namespace fs = std::filesystem;
using harness::fixture::TempDir;

using fixture::entries_in;

TEST(WriteDocumentFile, ReplacesTheFileWholeOrLeavesItAsItWas) {
  const TempDir dir;
  const fs::path file = dir.write("soak.json", "old");
  EXPECT_FALSE(write_document_file(file, "new document\n"));
  EXPECT_EQ(harness::fixture::read_file(file), "new document\n");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A folder in the way: the new file cannot take its place, and goes again.
  fs::create_directories(dir.path() / "taken" / "inside");
  EXPECT_TRUE(write_document_file(dir.path() / "taken", "document\n"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
  EXPECT_EQ(entries_in(dir.path()), 2u);

  // A folder that is not there: nothing is made.
  EXPECT_TRUE(write_document_file(dir.path() / "missing" / "soak.json", "document\n"));
  EXPECT_EQ(entries_in(dir.path()), 2u);
}

#ifdef __linux__
TEST(WriteDocumentFile, WritesADeviceInPlaceAndReportsItsError) {
  // /dev/full takes nothing: the write fails as on a full disk, and the device stays.
  EXPECT_EQ(write_document_file("/dev/full", "document\n"),
            std::make_error_code(std::errc::no_space_on_device));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}
#endif

}  // namespace
}  // namespace soak
