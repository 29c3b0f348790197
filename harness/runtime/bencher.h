#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace harness {

// Nanoseconds-per-iteration figures of one benchmark; mib_per_second 0 means no throughput.
struct BenchSummary {
  double sum = 0;
  double min = 0;
  double max = 0;
  double median = 0;
  std::uint64_t mib_per_second = 0;
};

// The measuring object a benchmark receives. The benchmark calls iter() once with the code to
// measure; with --bench the code runs in timed batches, otherwise it runs once as a test.
class Bencher {
 public:
  enum class Mode { Once, Measure };

  explicit Bencher(Mode mode) : mode_(mode) {}

  // Bytes the measured code handles per call; with it the summary gives a throughput.
  std::uint64_t bytes = 0;

  template <class F>
  void iter(F&& body) {
    if (mode_ == Mode::Once) {
      body();
      return;
    }
    // Grow the batch until one batch takes long enough for the clock to resolve it well.
    std::uint64_t batch = 1;
    while (time_batch(body, batch) < kMinBatchTime && batch < kMaxBatch) {
      batch *= 2;
    }
    const auto start = std::chrono::steady_clock::now();
    while (samples_.size() < kSamples &&
           (samples_.size() < kMinSamples || std::chrono::steady_clock::now() - start < kBudget)) {
      const auto spent = time_batch(body, batch);
      samples_.push_back(static_cast<double>(spent.count()) / static_cast<double>(batch));
    }
  }

  // The summary of the samples taken; nothing when iter() never measured.
  std::optional<BenchSummary> summary() const;

 private:
  static constexpr std::chrono::nanoseconds kMinBatchTime = std::chrono::milliseconds(1);
  static constexpr std::uint64_t kMaxBatch = std::uint64_t{1} << 30;
  static constexpr std::size_t kSamples = 50;
  static constexpr std::size_t kMinSamples = 5;
  static constexpr std::chrono::nanoseconds kBudget = std::chrono::seconds(3);

  template <class F>
  static std::chrono::nanoseconds time_batch(F& body, std::uint64_t batch) {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < batch; ++i) {
      body();
    }
    return std::chrono::steady_clock::now() - start;
  }

  Mode mode_;
  std::vector<double> samples_;
};

}  // namespace harness
