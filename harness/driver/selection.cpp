/*
 * Chooses the tests to work on and, when asked, their order. select_tests walks the table once and
 * copies each entry that passes the filters into a Selection. shuffle_seed supplies the seed that
 * shuffle_tests combines with a hash of the names, so the order depends on the seed and on the
 * list being shuffled.
 */
#include "harness/driver/selection.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "harness/base/siphash.h"
#include "harness/runtime/failure.h"

namespace harness {
namespace {

// Gives false for an empty list. That suits skips, where nothing is then dropped, but filters need
// their own check for emptiness or no test would be kept.
bool any_matches(std::string_view name, const std::vector<std::string>& texts, bool exact) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return filter_matches(name, text, exact); });
}

std::uint64_t hash_pair(std::uint64_t a, std::uint64_t b) {
  SipHasher13 hasher;
  hasher.write_u64(a);
  hasher.write_u64(b);
  return hasher.finish();
}

}  // namespace

bool filter_matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

Selection select_tests(const RunSettings& settings, TestTable table, bool for_listing) {
  Selection selection;
  // Room for every entry up front: a large table would otherwise be copied as the list grows.
  selection.tests.reserve(table.size());
  for (const TestEntry& entry : table) {
    const std::string_view name = entry.desc.name;
    if (!settings.filters.empty() && !any_matches(name, settings.filters, settings.exact)) {
      continue;
    }
    if (any_matches(name, settings.skip, settings.exact)) {
      continue;
    }
    if (settings.exclude_should_panic && entry.desc.should_panic != ShouldPanic::No) {
      continue;
    }
    // Looks at the table's own flag, before the copy below has it cleared.
    if (settings.ignored_mode == IgnoredMode::Only && !entry.desc.ignore) {
      continue;
    }
    // The flag is cleared on a copy, so the table keeps its marks. Both Include and Only clear it,
    // and the kept tests no longer count as ignored.
    TestEntry kept = entry;
    if (settings.ignored_mode != IgnoredMode::Normal) {
      kept.desc.ignore = false;
    }
    if (kept.is_benchmark() && settings.run_benchmarks && !for_listing) {
      selection.benchmarks.push_back(kept);
    } else {
      selection.tests.push_back(kept);
    }
  }
  // Must follow the loop: with 5 entries, 3 tests and 1 benchmark kept, 1 was filtered out.
  selection.filtered_out = table.size() - selection.total();
  return selection;
}

std::optional<std::uint64_t> shuffle_seed(const RunSettings& settings) {
  // A given seed is returned even when shuffle is off.
  if (settings.shuffle_seed) {
    return settings.shuffle_seed;
  }
  if (!settings.shuffle) {
    return std::nullopt;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) {
    fatal("Failed to get system time: the system clock is before 1970-01-01");
  }
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);
  return static_cast<std::uint64_t>(nanos.count());
}

std::uint64_t names_hash(const std::vector<TestEntry>& tests) {
  SipHasher13 hasher;
  hasher.write_u64(tests.size());
  for (const TestEntry& entry : tests) {
    // The fixed values around each name are part of the hash. Changing them, or the order of these
    // writes, changes the order that a given seed produces.
    hasher.write_u64(2);
    hasher.write(entry.desc.name);
    hasher.write_byte(0xff);
    hasher.write_u64(0);
  }
  return hasher.finish();
}

void shuffle_tests(std::vector<TestEntry>& tests, std::uint64_t seed) {
  // Taken before the first swap, because the hash depends on the current order of the names.
  const std::uint64_t hash = names_hash(tests);
  std::uint64_t state = seed;
  const std::size_t n = tests.size();
  for (std::size_t i = 0; i < n; ++i) {
    state = hash_pair(state, hash);
    // Draws from the places not yet settled, i to n - 1. With n = 3 and i = 1 the remainder is 0
    // or 1, so j is 1 or 2. The divisor is at least 1 because i stays below n.
    const std::size_t j = i + static_cast<std::size_t>(state % (n - i));
    std::swap(tests[i], tests[j]);
  }
}

}  // namespace harness
