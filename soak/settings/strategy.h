#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "soak/settings/hook_timing.h"

namespace soak {

// How one run of a soak goes after the CLI's window. A soak given no timing or perturbation
// option draws one for each run from a portfolio; --plain, or any such option, runs every run
// one way.
enum class Strategy {
  // The race as CI runs it: its own pause after send, nothing perturbed.
  AsCi,
  // The hook check started at an offset from the start of send, so that it can overlap it.
  Overlap,
  // The overlap, with the CLI's file calls delayed (the fs perturbation, bounded per run).
  OverlapFs,
  // The overlap, with one of the CLI's file calls held by the kernel-level scheduler (the sched
  // perturbation, Linux), which reaches a CLI the preload cannot: statically linked, or making
  // its calls without the C library.
  OverlapSched,
};

inline constexpr std::array kStrategies = {Strategy::AsCi, Strategy::Overlap, Strategy::OverlapFs,
                                           Strategy::OverlapSched};

// "as CI runs it", "overlap", "overlap with fs delays", "overlap with scheduled file calls".
std::string_view strategy_label(Strategy strategy);
// The same as a JSON value: "as_ci", "overlap", "overlap_fs", "overlap_sched".
std::string_view strategy_key(Strategy strategy);
std::optional<Strategy> strategy_from_key(std::string_view key);

// Whether runs of `strategy` hunt: any of their failures fails the soak, whatever the maximum rate.
bool hunts(Strategy strategy);

// The offsets of the overlapping strategies: wide enough that the hook check's start-up, about
// 40 to 60 ms for a small CLI on a loaded machine, falls on both sides of the send's.
inline constexpr HookTimingRange kOverlapOffsets{-50, 50, HookTiming::Offset};
// The fs strategy's delay before each call, and the most its delays may add to one run: the
// race waits 2 s for the token, so a correct CLI keeps at least 1.5 s of its own.
inline constexpr std::chrono::microseconds kPortfolioFsDelay{10000};
inline constexpr std::chrono::microseconds kPortfolioFsBudget{500000};

// The strategies a soak draws from: each one's share of the runs in percent, and why a strategy
// the soak cannot use is left out (empty when it is in).
struct Portfolio {
  std::array<unsigned, kStrategies.size()> shares{};
  std::array<std::string, kStrategies.size()> left_out;
  // The fs strategy's perturbation as perturb::describe tells it; empty when it is left out.
  std::string perturbation;
  // The sched strategy's as SchedPerturbation::description tells it; empty when it is left out.
  std::string schedule;

  unsigned share(Strategy strategy) const { return shares[static_cast<std::size_t>(strategy)]; }
};

// The default portfolio: a quarter as CI runs it, a quarter overlapping, and half perturbed, shared
// by the fs delays and the scheduler. `fs_unusable` and `sched_unusable` say why either cannot be
// had here (empty when it can); its share then goes to the other, or to the overlap when neither
// can.
Portfolio default_portfolio(const std::string& fs_unusable, const std::string& sched_unusable);

// `portfolio` with `strategy` left out after the runs, for `why`: its share stays as drawn, so
// that the runs it was given keep their numbers.
void leave_out(Portfolio& portfolio, Strategy strategy, std::string why);

// The strategy of run `number` (from 1) under `seed`: drawn by the shares, the same for the same
// seed and number on every platform.
Strategy strategy_of_run(const Portfolio& portfolio, std::uint64_t seed, std::size_t number);

// "as CI runs it 25 %, overlap 25 %, overlap with fs delays 25 %, overlap with scheduled file
// calls 25 %": what a merge compares.
std::string portfolio_text(const Portfolio& portfolio);

}  // namespace soak
