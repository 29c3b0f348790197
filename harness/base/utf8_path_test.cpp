#include "harness/base/utf8_path.h"

#include <gtest/gtest.h>

namespace harness {
namespace {

// Characters outside any ANSI code page must survive both ways (on Windows, the narrow path
// functions would turn them into '?').
TEST(Utf8Path, KeepsEveryCharacterBothWays) {
  const std::string name = "caf\xC3\xA9-\xE6\x97\xA5-\xF0\x9F\x98\x80";
  const std::filesystem::path path = path_from_utf8(name);
  // Compared, not printed: the system's GoogleTest may be built without char8_t.
  EXPECT_TRUE(path.u8string() == std::u8string(u8"caf\u00e9-\u65e5-\U0001F600"));
  EXPECT_EQ(path_to_utf8(path), name);
  EXPECT_EQ(path_to_utf8(path_from_utf8("")), "");
}

}  // namespace
}  // namespace harness
