#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

#include "harness/platform/usable_processors.h"

namespace harness {
namespace {

// The minimum-and-maximum form of a rate limit, which MinGW-w64's headers lack: this flag, and the
// maximum in the high word of the rate (the SDK's MaxRate).
constexpr DWORD kCpuRateMinMax = 0x10;

unsigned affinity_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) == 0 ||
      process_mask == 0) {
    return std::thread::hardware_concurrency();
  }
  return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
}

// A hard cap on the CPU time of the process's job, in processors rounded up. The rate is in
// hundredths of a percent of all the machine's processors.
std::optional<unsigned> job_cpu_limit() {
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate{};
  // A null job is the job of this process; the call fails when it is in none.
  if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                nullptr) == 0 ||
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) == 0) {
    return std::nullopt;
  }
  DWORD hundredths = 0;
  if ((rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) {
    hundredths = rate.CpuRate;
  } else if ((rate.ControlFlags & kCpuRateMinMax) != 0) {
    hundredths = HIWORD(rate.CpuRate);
  } else {
    return std::nullopt;  // a weight shares the time out, it caps nothing
  }
  if (hundredths == 0 || hundredths >= 10000) {
    return std::nullopt;
  }
  const unsigned long long processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return static_cast<unsigned>((processors * hundredths + 9999) / 10000);
}

}  // namespace

unsigned usable_processors() {
  unsigned count = affinity_count();
  if (const std::optional<unsigned> limit = job_cpu_limit()) {
    count = std::min(count, *limit);
  }
  return std::max(1u, count);
}

}  // namespace harness
