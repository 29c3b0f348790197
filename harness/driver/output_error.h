#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace harness {

// The output error in its detailed form: an operating-system error as
// `Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }`, any other error as
// `Custom { kind: Other, error: "..." }`.
std::string io_error_debug_text(std::error_code error);

// The driver's line for an output error that ended a listing or a run:
// "error: io error when listing tests: {detailed error}\n".
std::string io_error_line(std::error_code error);

// The kind name of an error (`NotFound`, `BrokenPipe`, ...; `Uncategorized` when none fits).
std::string_view io_error_kind_name(std::error_code error);

}  // namespace harness
