#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "harness/terminal/terminfo.h"
#include "harness/testing/fake_environment.h"
#include "harness/testing/temp_dir.h"

namespace harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(TerminfoFiles, AFifoIsNoDescriptionAndIsNeverOpened) {
  fixture::TempDir dir;
  fs::create_directories(dir.path() / "x");
  const fs::path fifo = dir.path() / "x" / "xfifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Environment env =
      fixture::env_of({{"TERMINFO", dir.path().string()}, {"TERMINFO_DIRS", ""}});
  // Opening a FIFO that has no writer blocks, so both calls run aside: a hang fails the test
  // instead of stalling it.
  auto found = std::async(std::launch::async, [&] { return find_description_file("xfifo", env); });
  auto read = std::async(std::launch::async, [&] { return read_compiled_description(fifo); });
  const bool ended = read.wait_for(10s) == std::future_status::ready &&
                     found.wait_for(10s) == std::future_status::ready;
  if (!ended) {
    // A writer lets a blocked open through, so that the test can end.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ::close(writer);
  }
  ASSERT_TRUE(ended) << "a FIFO was opened as a terminal description";
  EXPECT_EQ(found.get().error(), make_error_code(TerminfoError::FileNotFound));
  EXPECT_EQ(read.get().error(), make_error_code(TerminfoError::FileNotFound));
}

}  // namespace
}  // namespace harness
