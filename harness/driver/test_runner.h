#pragma once

#include "harness/cli/run_settings.h"
#include "harness/records/run_records.h"
#include "harness/runtime/test_table.h"

namespace harness {

// Runs one test's body on the calling thread: captures its output unless capture is off, times
// it when time limits are set, catches a raised failure and settles the result. A benchmark
// entry runs its body once, as a test.
CompletedTest run_test_body(const TestEntry& entry, const RunSettings& settings);

// Measures a benchmark on the calling thread with its output captured: Benchmarked (all zero
// when the body never called iter), or Failed when the body raised a failure.
CompletedTest run_benchmark(const TestEntry& entry, const RunSettings& settings);

}  // namespace harness
