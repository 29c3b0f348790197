#include "soak/judging/start_order_verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "soak/judging/confidence_sequence.h"

namespace soak {
namespace {

// The first N whose runs 1..N settle `limit` either way, worked out on the start order alone.
std::optional<std::size_t> first_settling_prefix(const std::vector<bool>& failed, double limit) {
  std::size_t failures = 0;
  for (std::size_t n = 1; n <= failed.size(); ++n) {
    failures += failed[n - 1];
    if (rate_verdict(failures, n, limit) != RateVerdict::Unsettled) {
      return n;
    }
  }
  return std::nullopt;
}

TEST(StartOrderVerdict, SettlesOnTheStartOrderWhateverOrderTheRunsEndIn) {
  // One run in ten fails, against 5 %: 70 straight passes would settle it at most 5 %, so a
  // verdict on the runs that ended first, with the failures ending last, settles it wrong.
  std::vector<bool> failed(400);
  for (std::size_t i = 9; i < failed.size(); i += 10) {
    failed[i] = true;
  }
  const std::optional<std::size_t> expected = first_settling_prefix(failed, 0.05);
  ASSERT_TRUE(expected);
  std::size_t failures = 0;
  for (std::size_t n = 1; n <= *expected; ++n) {
    failures += failed[n - 1];
  }
  ASSERT_EQ(rate_verdict(failures, *expected, 0.05), RateVerdict::Above);

  struct Case {
    const char* name;
    std::vector<std::size_t> end_order;  // run numbers, from 1
  };
  std::vector<std::size_t> in_order(failed.size());
  for (std::size_t i = 0; i < in_order.size(); ++i) {
    in_order[i] = i + 1;
  }
  std::vector<std::size_t> failures_last;
  std::copy_if(in_order.begin(), in_order.end(), std::back_inserter(failures_last),
               [&](std::size_t number) { return !failed[number - 1]; });
  std::copy_if(in_order.begin(), in_order.end(), std::back_inserter(failures_last),
               [&](std::size_t number) { return failed[number - 1]; });
  std::vector<std::size_t> reversed(in_order.rbegin(), in_order.rend());
  const Case cases[] = {
      {"in start order", in_order},
      {"every failure after every pass", failures_last},
      {"last run first", reversed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartOrderVerdict verdict(0.05);
    std::optional<std::size_t> settled;
    std::size_t ended = 0;
    for (const std::size_t number : c.end_order) {
      settled = verdict.add(number, failed[number - 1]);
      ++ended;
      if (settled) {
        break;
      }
    }
    EXPECT_EQ(settled, expected);
    EXPECT_EQ(verdict.early_verdict_after(), expected);
    // It settles as the last of runs 1..N ends, not later.
    std::size_t last_of_prefix = 0;
    for (std::size_t at = 0; at < c.end_order.size(); ++at) {
      if (c.end_order[at] <= *expected) {
        last_of_prefix = at + 1;
      }
    }
    EXPECT_EQ(ended, last_of_prefix);
  }
}

TEST(StartOrderVerdict, WaitsForAnEarlierRunStillRunning) {
  // Runs 2..200 pass while run 1 is still running: nothing is settled until run 1 ends.
  StartOrderVerdict verdict(0.05);
  for (std::size_t number = 2; number <= 200; ++number) {
    EXPECT_EQ(verdict.add(number, false), std::nullopt) << number;
  }
  // Then runs 1..70 are all passes: at most 5 % after 70, as with runs that end in order.
  EXPECT_EQ(verdict.add(1, false), 70u);
  EXPECT_EQ(verdict.add(201, true), 70u);
}

TEST(StartOrderVerdict, LeavesUnjudgedRunsOutOfTheRateButFailsOnTheirFailure) {
  // Every other run hunts and passes: 70 judged passes take runs 1..140.
  StartOrderVerdict passes(0.05);
  std::optional<std::size_t> settled;
  for (std::size_t number = 1; number <= 200 && !settled; ++number) {
    settled = passes.add(number, false, number % 2 == 1);
  }
  EXPECT_EQ(settled, 139u);
  // A hunting failure settles at its own number while an earlier run still runs.
  StartOrderVerdict failure(0.05);
  EXPECT_EQ(failure.add(2, false), std::nullopt);
  EXPECT_EQ(failure.add(3, true, false), 3u);
  EXPECT_EQ(failure.add(1, false), 3u);
}

}  // namespace
}  // namespace soak
