/*
 * Condenses a benchmark's timing samples into their total, extremes, median and throughput.
 */
#include "harness/runtime/bencher.h"

#include <algorithm>
#include <numeric>

namespace harness {

std::optional<BenchSummary> Bencher::summary() const {
  if (samples_.empty()) {
    return std::nullopt;
  }
  std::vector<double> sorted = samples_;
  std::sort(sorted.begin(), sorted.end());
  BenchSummary summary;
  summary.sum = std::accumulate(sorted.begin(), sorted.end(), 0.0);
  summary.min = sorted.front();
  summary.max = sorted.back();
  const std::size_t middle = sorted.size() / 2;
  summary.median =
      sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  // The median is in nanoseconds, hence the 1e9: 1024 bytes at 1000 ns give 976 MiB per second,
  // fraction dropped. The check also keeps a zero median out of the division.
  if (bytes != 0 && summary.median > 0) {
    const double bytes_per_second = static_cast<double>(bytes) * 1e9 / summary.median;
    summary.mib_per_second = static_cast<std::uint64_t>(bytes_per_second / (1024.0 * 1024.0));
  }
  return summary;
}

}  // namespace harness
