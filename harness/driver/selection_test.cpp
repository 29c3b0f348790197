/*
 * Checks selection, shuffling and the builders that make table entries. The shuffle tests compare
 * with fixed orders, so they notice a change in the hash, in the draws or in the swaps. The
 * selection tests run one small constant table through different settings and compare names,
 * benchmarks, ignore flags and the filtered-out count. The last test reads back the description
 * that a chain of builder calls fills in.
 */
#include "harness/driver/selection.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace harness {
namespace {

void body() {}

// Keeps the order of the list, so comparing the names also checks the order of the entries.
std::vector<std::string> names_of(const std::vector<TestEntry>& tests) {
  std::vector<std::string> names;
  for (const TestEntry& entry : tests) {
    names.emplace_back(entry.desc.name);
  }
  return names;
}

// The entries share one empty body, since only their names enter the hash.
std::vector<TestEntry> named(std::initializer_list<std::string_view> names) {
  std::vector<TestEntry> tests;
  for (std::string_view name : names) {
    tests.push_back(test(name, &body));
  }
  return tests;
}

TEST(Shuffle, MatchesTheKnownVector) {
  EXPECT_EQ(names_hash(named({"a", "b", "c"})), 0x75fa43f023e10e23ULL);

  struct Case {
    std::uint64_t seed;
    std::vector<std::string> order;
  };
  // Seed 1 draws places 1 and then 2, taking a b c to b a c and then to b c a. Seed 0 draws 2 and
  // then 1, so just a and c change places.
  for (const Case& c : {Case{1, {"b", "c", "a"}}, Case{0, {"c", "b", "a"}}}) {
    SCOPED_TRACE(c.seed);
    std::vector<TestEntry> tests = named({"a", "b", "c"});
    shuffle_tests(tests, c.seed);
    EXPECT_EQ(names_of(tests), c.order);
  }
}

TEST(Shuffle, HandlesEmptyAndSingleLists) {
  std::vector<TestEntry> none;
  // With no entries the loop never starts, so no remainder by zero is taken.
  shuffle_tests(none, 7);
  EXPECT_TRUE(none.empty());
  std::vector<TestEntry> one = named({"only"});
  // A single entry leaves one place to draw from and is swapped with itself.
  shuffle_tests(one, 7);
  EXPECT_EQ(names_of(one), std::vector<std::string>{"only"});
}

TEST(ShuffleSeed, PrefersTheGivenSeedAndOtherwiseUsesTheClockOnlyWhenShuffling) {
  RunSettings settings;
  // Neither a seed nor shuffle is set by default, so there is no seed at all.
  EXPECT_EQ(shuffle_seed(settings), std::nullopt);
  settings.shuffle_seed = 7;
  EXPECT_EQ(shuffle_seed(settings), 7u);
  // The given seed has to go first, as it would win over the clock.
  settings.shuffle_seed.reset();
  settings.shuffle = true;
  // 2020-01-01 in nanoseconds: any clock-derived seed lies past it.
  EXPECT_GT(shuffle_seed(settings).value(), 1577836800000000000ULL);
}

void bench_body(Bencher&) {}

// The names overlap on purpose of matching: "alpha" and "beta" each begin a longer name, so
// substring and exact matching give different results. The entries also cover should-panic with
// and without text, ignoring with and without a message, and one benchmark.
constexpr std::array kTable{
    test("alpha", &body),
    test("alpha_panics", &body).should_panic(),
    test("beta", &body).ignore("slow"),
    bench("beta_bench", &bench_body),
    test("gamma", &body).should_panic("boom").ignore(),
};

TEST(SelectTests, AppliesFiltersSkipsExclusionAndIgnoredModes) {
  struct Case {
    const char* name;
    RunSettings settings;
    std::vector<std::string> tests;
    std::vector<std::string> benchmarks;
    std::vector<bool> ignore_flags;
  };
  // Applies a change to default settings, so each case states only what differs from them.
  auto settings = [](auto change) {
    RunSettings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"everything",
       {},
       {"alpha", "alpha_panics", "beta", "beta_bench", "gamma"},
       {},
       {false, false, true, false, true}},
      {"substring filters, any matching",
       settings([](RunSettings& s) {
         // One matching filter is enough: "pha" keeps both alpha names and "gam" keeps gamma.
         s.filters = {"pha", "gam"};
       }),
       {"alpha", "alpha_panics", "gamma"},
       {},
       {false, false, true}},
      {"exact filter",
       settings([](RunSettings& s) {
         s.filters = {"alpha"};
         // The whole name must now match, which leaves alpha_panics out.
         s.exact = true;
       }),
       {"alpha"},
       {},
       {false}},
      {"letter case counts", settings([](RunSettings& s) { s.filters = {"Alpha"}; }), {}, {}, {}},
      {"skip by substring",
       settings([](RunSettings& s) {
         // Here "beta" also drops beta_bench, and "panics" drops alpha_panics.
         s.skip = {"beta", "panics"};
       }),
       {"alpha", "gamma"},
       {},
       {false, true}},
      {"skip exact keeps longer names",
       settings([](RunSettings& s) {
         s.skip = {"beta"};
         s.exact = true;
       }),
       {"alpha", "alpha_panics", "beta_bench", "gamma"},
       {},
       {false, false, false, true}},
      {"exclude should panic",
       settings([](RunSettings& s) { s.exclude_should_panic = true; }),
       {"alpha", "beta", "beta_bench"},
       {},
       {false, true, false}},
      {"include ignored clears flags",
       settings([](RunSettings& s) { s.ignored_mode = IgnoredMode::Include; }),
       {"alpha", "alpha_panics", "beta", "beta_bench", "gamma"},
       {},
       {false, false, false, false, false}},
      {"only ignored",
       settings([](RunSettings& s) { s.ignored_mode = IgnoredMode::Only; }),
       {"beta", "gamma"},
       {},
       {false, false}},
      {"benchmarks set apart",
       settings([](RunSettings& s) { s.run_benchmarks = true; }),
       {"alpha", "alpha_panics", "beta", "gamma"},
       {"beta_bench"},
       {false, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs with for_listing at its default of false, so run_benchmarks can move the benchmark to
    // its own list.
    const Selection selection = select_tests(c.settings, kTable);
    EXPECT_EQ(names_of(selection.tests), c.tests);
    EXPECT_EQ(names_of(selection.benchmarks), c.benchmarks);
    // Derives the count from the expected lists: the substring filters keep 3 of 5 entries and no
    // benchmark apart, so 2 are filtered out.
    EXPECT_EQ(selection.filtered_out, kTable.size() - c.tests.size() - c.benchmarks.size());
    // Collects the flags in list order, to show that Include and Only clear them while the other
    // cases keep the table's values.
    std::vector<bool> flags;
    for (const TestEntry& entry : selection.tests) {
      flags.push_back(entry.desc.ignore);
    }
    EXPECT_EQ(flags, c.ignore_flags);
  }
}

// The same run_benchmarks setting that sets beta_bench apart for a run must leave it between beta
// and gamma for a listing.
TEST(SelectTests, ListingKeepsBenchmarksInPlace) {
  RunSettings settings;
  settings.run_benchmarks = true;
  const Selection selection = select_tests(settings, kTable, /*for_listing=*/true);
  EXPECT_EQ(names_of(selection.tests),
            (std::vector<std::string>{"alpha", "alpha_panics", "beta", "beta_bench", "gamma"}));
  EXPECT_TRUE(selection.benchmarks.empty());
}

TEST(TestBuilders, FillTheDescription) {
  // Being constexpr, this also proves that the whole chain of builders can be evaluated at compile
  // time, as a constant table needs.
  constexpr TestEntry entry = test("name", &body)
                                  .should_panic("foo")
                                  .ignore("why")
                                  .kind(TestKind::Integration)
                                  .source("tests\\x.cpp", 1, 2, 3, 4);
  EXPECT_EQ(entry.desc.name, "name");
  // Giving a text selects YesWithMessage; the call without one at the end of this test selects
  // plain Yes.
  EXPECT_EQ(entry.desc.should_panic, ShouldPanic::YesWithMessage);
  EXPECT_EQ(entry.desc.expected_panic_text, "foo");
  EXPECT_TRUE(entry.desc.ignore);
  EXPECT_EQ(entry.desc.ignore_message, "why");
  EXPECT_EQ(entry.desc.kind, TestKind::Integration);
  // The backslash must come back as written, not turned into a forward slash.
  EXPECT_EQ(entry.desc.source_file, "tests\\x.cpp");
  EXPECT_EQ(entry.desc.end_column, 4u);
  EXPECT_FALSE(entry.is_benchmark());
  EXPECT_TRUE(bench("b", &bench_body).is_benchmark());
  EXPECT_EQ(test("t", &body).should_panic().desc.should_panic, ShouldPanic::Yes);
}

}  // namespace
}  // namespace harness
