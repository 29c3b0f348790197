/*
 * Names the strategies for people and for JSON, and turns a portfolio's shares into one strategy
 * for each run. The default shares total 100 and moving one keeps that total. A run's strategy is
 * computed from the shares, the seed and its number alone, so runs can be asked about in any
 * order. Changing a share between two draws could change the answer for a run already made.
 */
#include "soak/settings/strategy.h"

namespace soak {
namespace {

// SplitMix64's finaliser, as the scheduler's, with a constant of its own so that a run's
// strategy and its offset are drawn independently.
std::uint64_t draw_mix(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15u;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9u;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebu;
  return value ^ (value >> 31);
}
constexpr std::uint64_t kStrategyStream = 0x5bd1e9955bd1e995u;

std::size_t index(Strategy strategy) {
  return static_cast<std::size_t>(strategy);
}

}  // namespace

std::string_view strategy_label(Strategy strategy) {
  switch (strategy) {
    case Strategy::AsCi:
      return "as CI runs it";
    case Strategy::Overlap:
      return "overlap";
    case Strategy::OverlapFs:
      return "overlap with fs delays";
    case Strategy::OverlapSched:
      return "overlap with scheduled file calls";
  }
  return "";
}

std::string_view strategy_key(Strategy strategy) {
  switch (strategy) {
    case Strategy::AsCi:
      return "as_ci";
    case Strategy::Overlap:
      return "overlap";
    case Strategy::OverlapFs:
      return "overlap_fs";
    case Strategy::OverlapSched:
      return "overlap_sched";
  }
  return "";
}

std::optional<Strategy> strategy_from_key(std::string_view key) {
  // Searching through strategy_key keeps the spellings in one place; an unknown or empty key
  // matches none.
  for (const Strategy strategy : kStrategies) {
    if (strategy_key(strategy) == key) {
      return strategy;
    }
  }
  return std::nullopt;
}

bool hunts(Strategy strategy) {
  return strategy != Strategy::AsCi;
}

Portfolio default_portfolio(const std::string& fs_unusable, const std::string& sched_unusable) {
  Portfolio portfolio;
  portfolio.shares[index(Strategy::AsCi)] = 25;
  portfolio.shares[index(Strategy::Overlap)] = 25;
  portfolio.shares[index(Strategy::OverlapFs)] = 25;
  portfolio.shares[index(Strategy::OverlapSched)] = 25;
  const auto give_away = [&](Strategy from, Strategy to, const std::string& why) {
    portfolio.shares[index(to)] += portfolio.shares[index(from)];
    portfolio.shares[index(from)] = 0;
    portfolio.left_out[index(from)] = why;
  };
  // Both reasons are looked at before a receiver is chosen, so no share goes to a strategy that is
  // itself left out. With both unusable, the overlap grows from 25 to 50 here and to 75 below.
  if (!sched_unusable.empty()) {
    give_away(Strategy::OverlapSched, fs_unusable.empty() ? Strategy::OverlapFs : Strategy::Overlap,
              sched_unusable);
  }
  if (!fs_unusable.empty()) {
    give_away(Strategy::OverlapFs,
              sched_unusable.empty() ? Strategy::OverlapSched : Strategy::Overlap, fs_unusable);
  }
  return portfolio;
}

void leave_out(Portfolio& portfolio, Strategy strategy, std::string why) {
  portfolio.left_out[index(strategy)] = std::move(why);
}

Strategy strategy_of_run(const Portfolio& portfolio, std::uint64_t seed, std::size_t number) {
  unsigned total = 0;
  for (const unsigned share : portfolio.shares) {
    total += share;
  }
  // With every share zero, as in a Portfolio not filled in, the remainder below would divide by
  // zero.
  if (total == 0) {
    return Strategy::AsCi;
  }
  auto draw = static_cast<unsigned>(draw_mix(seed ^ kStrategyStream ^ draw_mix(number)) % total);
  // Walks the shares as consecutive stretches: with four of 25, a draw of 60 drops to 35, then 10,
  // and lands in OverlapFs. The order of kStrategies therefore decides what a seed gives.
  for (const Strategy strategy : kStrategies) {
    if (draw < portfolio.share(strategy)) {
      return strategy;
    }
    draw -= portfolio.share(strategy);
  }
  return Strategy::AsCi;
}

std::string portfolio_text(const Portfolio& portfolio) {
  std::string text;
  for (const Strategy strategy : kStrategies) {
    if (portfolio.share(strategy) == 0) {
      continue;
    }
    text += (text.empty() ? "" : ", ") + std::string(strategy_label(strategy)) + " " +
            std::to_string(portfolio.share(strategy)) + " %";
  }
  return text;
}

}  // namespace soak
