// A test executable built on the harness with a small table of fake tests, so that the driver's
// whole behaviour (capture, failure reports, selection, parallel runs) can be checked from the
// outside.
#include <array>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "harness/driver/entry.h"
#include "harness/platform/process_start.h"
#include "harness/runtime/bencher.h"
#include "harness/runtime/failure.h"
#include "harness/runtime/spawn_thread.h"
#include "harness/runtime/test_table.h"

namespace {

constexpr std::string_view kFile = "selftest/fake_suite.cpp";

void a_passes() {
  std::cout << "a says hello\n";
}

// Writes to both streams before failing, so that a capture or a report that loses one of them
// shows.
void b_fails() {
  std::cout << "b to stdout\n";
  std::cerr << "b to stderr\n";
  harness::raise_failure("b went wrong", {kFile, 28, 3});
}

// Fails in two stages: the helper thread raises its own failure, then the test turns what join()
// returns into a second one. Both threads print first, so the output of a spawned thread can be
// checked along with that of the test's own.
void c_helper_thread_fails() {
  std::cout << "c before\n";
  harness::Result<harness::Thread> helper = harness::spawn_thread("c_helper", [] {
    std::cout << "c helper prints\n";
    harness::raise_failure("helper gave up", {kFile, 36, 5});
  });
  if (!helper) {
    harness::fail_with_error("spawn helper failed", helper.error(), {kFile, 38, 25});
  }
  if (helper->join()) {
    harness::raise_failure("the helper failed", {kFile, 41, 5});
  }
}

// The body raises, so running this entry despite its ignore mark cannot go unnoticed.
void d_ignored() {
  harness::raise_failure("an ignored test ran", {kFile, 46, 3});
}

// The message contains "expected", the text its table entry asks for.
void e_should_panic() {
  harness::raise_failure("this failure was expected", {kFile, 50, 3});
}

// Raises "bar" where the table entry asks for "foo". The missing line feed leaves the captured
// text ending in mid-line, so whatever a report prints next has to cope with that.
void f_wrong_panic() {
  std::cout << "f prints without a line feed";
  harness::raise_failure("bar", {kFile, 55, 3});
}

void g_no_panic() {}

void h_bench(harness::Bencher& bencher) {
  std::uint64_t sum = 0;
  bencher.iter([&] { sum += 1; });
  std::cout << "h measured\n";
}

// An exception that tries to leave a noexcept function ends in std::terminate, which takes down
// the whole process and not just one test.
void fail_without_unwinding() noexcept {
  harness::raise_failure("failed where it cannot unwind", {kFile, 70, 5});
}

void y_aborts() {
  std::cout << "y printed this first\n";
  fail_without_unwinding();
}

// Longer than the lowered long-running deadline, so that a parallel run gives its notice.
void z_slow() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

constexpr std::array kTable{
    harness::test("a_passes", &a_passes).source("selftest/fake_suite.cpp", 21, 6, 21, 14),
    harness::test("b_fails", &b_fails),
    harness::test("c_helper_thread_fails", &c_helper_thread_fails),
    harness::test("d_ignored", &d_ignored).ignore("not today"),
    harness::test("e_should_panic", &e_should_panic).should_panic("expected"),
    harness::test("f_wrong_panic", &f_wrong_panic).should_panic("foo"),
    harness::test("g_no_panic", &g_no_panic).should_panic().source(kFile, 58, 6, 58, 16),
    harness::bench("h_bench", &h_bench),
    harness::test("y_aborts", &y_aborts).ignore(),
    harness::test("z_slow", &z_slow).ignore().kind(harness::TestKind::Unit),
};

}  // namespace

int main(int argc, char** argv) {
  harness::prepare_standard_streams();
  harness::DriverOptions options;
  // z_slow sleeps fifteen times this long; a deadline of 1500 ms or more would let it end without
  // a notice.
  options.long_running_deadline = std::chrono::milliseconds(100);
  return harness::test_main_static(harness::process_arguments(argc, argv), kTable, options);
}
