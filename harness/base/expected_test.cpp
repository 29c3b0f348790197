#include "harness/base/expected.h"

#include <gtest/gtest.h>

#include <memory>

namespace harness {
namespace {

TEST(Expected, HoldsAValueOrTheMessageThatSaysWhyNot) {
  const Expected<std::string> value = std::string("text");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "text");
  EXPECT_EQ(value.message(), "");
  // A string value is never taken for a message.
  const Expected<std::string> failure = Unexpected{"no file"};
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.message(), "no file");
  // Move-only values move out.
  Expected<std::unique_ptr<int>> owned = std::make_unique<int>(7);
  const std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);
}

TEST(Expected, OfNothingIsSuccessOrAMessage) {
  const Expected<void> done;
  EXPECT_TRUE(done);
  EXPECT_EQ(done.message(), "");
  // An empty message still fails.
  const Expected<void> failed = Unexpected{""};
  EXPECT_FALSE(failed);
}

}  // namespace
}  // namespace harness
