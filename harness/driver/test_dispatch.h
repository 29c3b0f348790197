#pragma once

#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "harness/base/result.h"
#include "harness/cli/run_settings.h"
#include "harness/driver/driver.h"
#include "harness/driver/run_record.h"
#include "harness/runtime/test_table.h"

namespace harness {

// Runs `tests` (in this order) `concurrency` at a time, each on a worker thread named after it,
// and reports every start, long-running notice and result to `record` in the order a single
// driver thread would: tests start in order, results are reported in the order they complete,
// and never more than `concurrency` tests are started and not yet reported.
//
// Answers true when fail-fast stopped the run (tests still running are then abandoned), false
// when every test was reported, or the output error that ended the run.
Result<bool> dispatch_tests(const std::vector<TestEntry>& tests, std::size_t concurrency,
                            const std::shared_ptr<const RunSettings>& settings, RunRecord record,
                            const DriverOptions& options);

}  // namespace harness
