/*
 * Checks, with real children of the test program, that dropping an OwnedChild leaves no child
 * behind and that end() may be repeated or follow the child's own exit.
 */
#include "process/owned_child.h"

#include <gtest/gtest.h>

#include <utility>

#include "process/testing/test_child.h"
#include "process/testing/test_program.h"

namespace process {
namespace {

OwnedChild start_sleeper() {
  ChildCommand command{testing::test_program_path(), {"sleep"}, {}, StdinMode::Empty};
  return OwnedChild::spawn(command).value();
}

TEST(OwnedChild, DroppingItKillsAndReapsTheChild) {
  std::int64_t pid = 0;
  {
    OwnedChild child = start_sleeper();
    pid = child->id();
    EXPECT_EQ(child->try_wait().value(), false);
    // The move leaves `child` empty, so its destructor does nothing; `moved`, destroyed first,
    // does the kill and the reaping.
    OwnedChild moved = std::move(child);
  }
  EXPECT_FALSE(testing::process_exists(pid)) << "the child outlived its handle";
}

TEST(OwnedChild, EndingItTwiceOrAfterItsOwnEndIsHarmless) {
  OwnedChild child = start_sleeper();
  child.end();
  EXPECT_EQ(child->try_wait().value(), true);
  child.end();

  ChildCommand command{testing::test_program_path(), {"exit", "3"}, {}, StdinMode::Empty};
  OwnedChild exits = OwnedChild::spawn(command).value();
  EXPECT_EQ(exits->wait().value(), 3);
  exits.end();
  EXPECT_EQ(exits->wait().value(), 3);
}

}  // namespace
}  // namespace process
