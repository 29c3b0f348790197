/*
 * Checks the exit status for reports without a portfolio, first from pass and failure counts with
 * an optional maximum rate and signal, then for the two kinds of problem that leave no verdict.
 */
#include "soak/reporting/exit_status.h"

#include <gtest/gtest.h>

#include <csignal>

namespace soak {
namespace {

TEST(ExitStatus, FollowsFailuresTheMaximumRateAndSignals) {
  struct Case {
    const char* name;
    std::size_t passed;
    std::size_t failed;
    std::optional<double> max_rate;
    std::optional<int> signal;
    int status;
  };
  // One failure in 100 is a rate of 0.01, under the maximum of 0.02, yet the status is 1: the
  // upper bound has to be within the maximum, not the rate. A signal outranks failures, as in 128
  // + 15 = 143 with three failed runs.
  const Case cases[] = {
      {"all passed", 10, 0, std::nullopt, std::nullopt, 0},
      {"one failed", 9, 1, std::nullopt, std::nullopt, 1},
      {"within the maximum", 190, 1, 0.05, std::nullopt, 0},
      {"upper bound above the maximum", 99, 1, 0.02, std::nullopt, 1},
      {"too few runs to show the maximum", 10, 0, 0.05, std::nullopt, 1},
      {"no runs", 0, 0, std::nullopt, std::nullopt, 0},
      {"interrupted", 10, 0, std::nullopt, SIGINT, 130},
      {"terminated", 10, 3, std::nullopt, SIGTERM, 143},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoakReport report;
    for (std::size_t i = 0; i < c.passed + c.failed; ++i) {
      FinishedRun run;
      run.number = i + 1;
      run.outcome = i < c.failed ? Outcome::NeverDelivered : Outcome::Passed;
      report.records.push_back(run);
    }
    report.config.max_failure_rate = c.max_rate;
    report.stop_signal = c.signal;
    EXPECT_EQ(exit_status(report), c.status);
  }
  // No verdict either way, unless a signal ended the soak first.
  for (const bool lost_output : {false, true}) {
    SCOPED_TRACE(lost_output);
    // The report has no runs and would give 0 by itself, so the 2 comes from the problem alone.
    SoakReport report;
    (lost_output ? report.problems.emplace_back() : report.reach_problem) = "a problem";
    EXPECT_EQ(exit_status(report), 2);
    report.stop_signal = SIGINT;
    EXPECT_EQ(exit_status(report), 130);
  }
}

}  // namespace
}  // namespace soak
