#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "harness/base/duration.h"
#include "harness/cli/run_settings.h"
#include "harness/records/run_records.h"
#include "harness/runtime/panic_payload.h"
#include "harness/runtime/test_table.h"

namespace harness {

// The result of a test from how its body ended (`raised` holds the failure's payload, nothing
// when the body returned), its should-panic setting and, when both are present, its execution
// time against the critical limit of its kind.
TestResult settle_result(const TestDescription& desc, const std::optional<PanicPayload>& raised,
                         const std::optional<Duration>& exec_time,
                         const std::optional<TimeLimits>& time_limits);

}  // namespace harness
