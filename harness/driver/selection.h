#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "harness/cli/run_settings.h"
#include "harness/runtime/test_table.h"

namespace harness {

// The tests a run or listing works on: copies of the table's entries, in table order.
struct Selection {
  // With run_benchmarks, the tests alone; otherwise the tests and the benchmarks.
  std::vector<TestEntry> tests;
  // Set apart to run after the tests; filled only when run_benchmarks is set.
  std::vector<TestEntry> benchmarks;
  std::size_t filtered_out = 0;

  std::size_t total() const { return tests.size() + benchmarks.size(); }
};

// Whether a filter or skip text matches the name: a substring, or the whole name with `exact`.
bool filter_matches(std::string_view name, std::string_view filter, bool exact);

// Applies the filters, skips, the should-panic exclusion and the ignored mode. For a listing
// (`for_listing`) the benchmarks stay in `tests` and are never set apart.
Selection select_tests(const RunSettings& settings, TestTable table, bool for_listing = false);

// The shuffle seed: the given seed, else with `shuffle` the system time in nanoseconds since
// 1970, else none. A system clock before 1970 is fatal.
std::optional<std::uint64_t> shuffle_seed(const RunSettings& settings);

// The SipHash-1-3 hash of the names in their current order, from which draws are made.
std::uint64_t names_hash(const std::vector<TestEntry>& tests);

// Reorders the tests by the generator seeded with `seed`; the same seed and names always give
// the same order.
void shuffle_tests(std::vector<TestEntry>& tests, std::uint64_t seed);

}  // namespace harness
