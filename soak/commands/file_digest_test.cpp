/*
 * Compares file_sha256 with known digests for an empty file, a short one, one that takes several
 * reads and one with bytes that text mode would alter, then checks that a missing file gives an
 * error.
 */
#include "soak/commands/file_digest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "harness/testing/temp_dir.h"

namespace soak {
namespace {

TEST(FileSha256, MatchesThePublishedDigests) {
  const harness::fixture::TempDir dir;
  const struct {
    const char* name;
    std::string content;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read.
      {"a million a", std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // A NUL and a CR that a text-mode read would lose or change.
      {"binary", std::string("\0\r\n", 3),
       "5016d27e02b85de4602313289699acbf145b3b1e47d8f94320cce8ded4a6ceef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path() / c.name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(file, std::ios::binary) << c.content;
    const harness::Result<std::string> digest = file_sha256(file);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, c.digest);
  }
  EXPECT_FALSE(file_sha256(dir.path() / "missing"));
}

}  // namespace
}  // namespace soak
