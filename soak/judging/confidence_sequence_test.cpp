/*
 * Tests the confidence sequence and the verdicts drawn from it in three ways: the exact run count
 * at which a clean soak settles, agreement between the interval and the verdict over a grid of
 * inputs, and a simulation of many soaks that look after every run. The simulation draws from a
 * fixed seed, so its counts repeat from one execution to the next.
 */
#include "soak/judging/confidence_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>

namespace soak {
namespace {

TEST(ConfidenceSequence, SettlesACleanSoakAgainstFivePercentAfterSeventyRuns) {
  EXPECT_EQ(rate_verdict(0, 69, 0.05), RateVerdict::Unsettled);
  EXPECT_EQ(rate_verdict(0, 70, 0.05), RateVerdict::AtMost);
  EXPECT_LE(confidence_sequence(0, 70).upper, 0.05);
  EXPECT_GT(confidence_sequence(0, 69).upper, 0.05);
}

TEST(ConfidenceSequence, AgreesWithItsVerdictsAndHoldsTheObservedRate) {
  for (std::size_t runs : {1u, 5u, 20u, 100u, 1000u}) {
    // The step keeps the grid small at every size: 20 runs give a step of 5 and so 0, 5, 10, 15
    // and 20 failures, while 1000 runs give a step of 201.
    for (std::size_t failures = 0; failures <= runs; failures += runs / 5 + 1) {
      const Interval sequence = confidence_sequence(failures, runs);
      const double observed = static_cast<double>(failures) / static_cast<double>(runs);
      SCOPED_TRACE(testing::Message() << failures << " of " << runs);
      EXPECT_LE(sequence.lower, observed);
      EXPECT_GE(sequence.upper, observed);
      for (const double limit : {0.0, 0.001, 0.01, 0.05, 0.2, 0.5, 0.99, 1.0}) {
        SCOPED_TRACE(limit);
        const RateVerdict verdict = rate_verdict(failures, runs, limit);
        // The interval's ends come from bisection but the verdict tests the limit directly, so the
        // tolerance absorbs rounding where the two nearly meet.
        EXPECT_EQ(verdict == RateVerdict::AtMost, sequence.upper <= limit + 1e-9);
        EXPECT_EQ(verdict == RateVerdict::Above, sequence.lower > limit + 1e-9);
      }
    }
  }
  EXPECT_EQ(confidence_sequence(0, 0).lower, 0);
  EXPECT_EQ(confidence_sequence(0, 0).upper, 1);
  // Nothing can show a rate at most 0, and anything is at most 1.
  EXPECT_EQ(rate_verdict(0, 100000, 0), RateVerdict::Unsettled);
  // One failure is enough here: the likelihood at rate 0 is then zero, its log minus infinity, and
  // the limit is excluded at once.
  EXPECT_EQ(rate_verdict(1, 1, 0), RateVerdict::Above);
  EXPECT_EQ(rate_verdict(5, 5, 1), RateVerdict::AtMost);
}

// SplitMix64: a fixed stream of draws, the same on every platform.
class Draws {
 public:
  explicit Draws(std::uint64_t seed) : state_(seed) {}
  double uniform() {
    std::uint64_t value = state_ += 0x9e3779b97f4a7c15u;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
    // Keeps the top 53 bits, as many as a double holds exactly, and scales them into [0, 1). A
    // draw is never below 0, so rate 0 yields no failures at all.
    return static_cast<double>((value ^ (value >> 31)) >> 11) * 0x1.0p-53;
  }

 private:
  std::uint64_t state_;
};

TEST(ConfidenceSequence, GivesAtMostFivePercentWrongVerdictsHoweverOftenTheSoakLooks) {
  // 10,000 soaks, each looking after every run as race_soak does, at rates on both sides of the
  // limit: the clean CLI, half the limit, twice and four times the limit.
  constexpr double kLimit = 0.05;
  constexpr int kSoaksPerRate = 2500;
  constexpr std::size_t kGiveUpAfter = 100000;
  // One stream serves all the rates in turn, so reordering them or changing the number of soaks
  // changes the draws that later rates see.
  Draws draws(20240601);
  int wrong_in_all = 0;
  for (const double rate : {0.0, 0.025, 0.10, 0.20}) {
    int wrong = 0;
    int unsettled = 0;
    double runs_needed = 0;
    for (int soak = 0; soak < kSoaksPerRate; ++soak) {
      std::size_t failures = 0;
      std::size_t runs = 0;
      RateVerdict verdict = RateVerdict::Unsettled;
      while (verdict == RateVerdict::Unsettled && runs < kGiveUpAfter) {
        failures += draws.uniform() < rate;
        verdict = rate_verdict(failures, ++runs, kLimit);
      }
      unsettled += verdict == RateVerdict::Unsettled;
      // Below the limit the wrong verdict is Above, over it AtMost. An unsettled soak is not
      // counted as wrong but on its own.
      wrong += verdict == (rate < kLimit ? RateVerdict::Above : RateVerdict::AtMost);
      runs_needed += static_cast<double>(runs);
    }
    const double mean_runs = runs_needed / kSoaksPerRate;
    std::cout << "rate " << rate * 100 << " % against " << kLimit * 100 << " %: " << wrong
              << " wrong of " << kSoaksPerRate << ", mean runs " << mean_runs << "\n";
    EXPECT_EQ(unsettled, 0) << rate;
    EXPECT_LE(wrong, kSoaksPerRate / 20) << rate;
    wrong_in_all += wrong;
    if (rate == 0) {
      // Exact equality holds because without failures every soak stops at run 70: 2500 * 70 / 2500
      // is 70 with no rounding.
      EXPECT_EQ(mean_runs, 70);
    }
  }
  // The 4 is the number of rates in the loop above, which gives 500 of 10,000 soaks; it has to
  // change with that list.
  EXPECT_LE(wrong_in_all, 4 * kSoaksPerRate / 20);
}

}  // namespace
}  // namespace soak
