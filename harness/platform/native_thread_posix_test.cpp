/*
 * Starts real threads to check relabelling and joining. The bodies write to the test's locals by
 * reference, so each test joins before it reads them.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "harness/platform/native_thread.h"

namespace harness {
namespace {

std::string system_name() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

TEST(NativeThread, RelabelsTheCallingThreadForEveryNewName) {
  std::string seen;
  Result<NativeThread> thread = NativeThread::start("first", 1 << 20, [&] {
    // The same first 15 bytes, then a different name, then the first again.
    NativeThread::set_current_name("module::case_0001");
    seen += system_name() + "|";
    // Cut to 15 bytes, this is the label already set, so the system name stays "module::case_00".
    NativeThread::set_current_name("module::case_0002");
    seen += system_name() + "|";
    NativeThread::set_current_name("other");
    seen += system_name() + "|";
    NativeThread::set_current_name("module::case_0003");
    seen += system_name();
  });
  ASSERT_TRUE(thread);
  thread->join();
  EXPECT_EQ(seen, "module::case_00|module::case_00|other|module::case_00");
}

TEST(NativeThread, JoiningAMovedFromOrJoinedHandleDoesNothing) {
  bool ran = false;
  Result<NativeThread> thread = NativeThread::start("mover", 1 << 20, [&] { ran = true; });
  ASSERT_TRUE(thread);
  NativeThread moved = std::move(*thread);
  // The move left this handle's impl_ null, so the call returns at once; the first moved.join()
  // waits, and the second finds the thread already joined.
  thread->join();
  moved.join();
  moved.join();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace harness
