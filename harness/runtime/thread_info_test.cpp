/*
 * Checks that a thread's name belongs to that thread alone and that unnamed threads get the fixed
 * texts.
 */
#include "harness/runtime/thread_info.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace harness {
namespace {

TEST(ThreadInfo, NamesTheMainThreadOtherThreadsAndNamedThreads) {
  // Holds only when the tests run on the thread that entered main.
  EXPECT_EQ(current_thread_name(), "main");
  std::string unnamed;
  std::string named;
  std::thread([&] {
    unnamed = current_thread_name();
    set_current_thread_name("some_test");
    named = current_thread_name();
    forget_current_thread_name();
  }).join();
  EXPECT_EQ(unnamed, "<unnamed>");
  EXPECT_EQ(named, "some_test");
  EXPECT_EQ(current_thread_name(), "main");
}

}  // namespace
}  // namespace harness
