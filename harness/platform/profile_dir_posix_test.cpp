#include <gtest/gtest.h>

#include "harness/platform/profile_dir.h"

namespace harness {
namespace {

TEST(UserDatabaseHome, GrowsTheBufferUntilTheEntryFits) {
  const auto roomy = user_database_home(1 << 16);
  if (!roomy) {
    GTEST_SKIP() << "the current user has no entry in the user database";
  }
  // One byte holds no entry: the first call answers ERANGE.
  EXPECT_EQ(user_database_home(1), roomy);
}

}  // namespace
}  // namespace harness
