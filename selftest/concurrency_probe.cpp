// A test executable built on the harness whose tests show how many of them the driver runs at
// once: each waits, a bounded while, for all the others to run beside it and prints the most it
// saw running together.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "harness/driver/entry.h"
#include "harness/platform/process_start.h"
#include "harness/runtime/test_table.h"

namespace {

constexpr int kTests = 3;
// Long enough for the driver to start a free thread's next test on a loaded machine; a test
// that waits it out finds the others could not run beside it, and then no other test waits.
constexpr std::chrono::seconds kWaitForOthers{3};

std::mutex mutex;
std::condition_variable changed;
int running = 0;
int most_at_once = 0;
bool waited_out = false;

void wait_for_the_others() {
  std::unique_lock lock(mutex);
  most_at_once = std::max(most_at_once, ++running);
  changed.notify_all();
  if (!changed.wait_for(lock, kWaitForOthers, [] { return most_at_once == kTests || waited_out; })) {
    waited_out = true;
    changed.notify_all();
  }
  std::cout << "at once: " << most_at_once << "\n";
  --running;
}

constexpr std::array kTable{
    harness::test("probe_1", &wait_for_the_others),
    harness::test("probe_2", &wait_for_the_others),
    harness::test("probe_3", &wait_for_the_others),
};

}  // namespace

int main(int argc, char** argv) {
  harness::prepare_standard_streams();
  return harness::test_main_static(harness::process_arguments(argc, argv), kTable, {});
}
