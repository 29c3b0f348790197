#pragma once

#include <optional>
#include <string>

namespace harness {

// What a failure carried: the message of a raised TestFailure, or the type of anything else.
struct PanicPayload {
  std::optional<std::string> text;
  std::string type_name;
};

// The payload of the exception being handled. Call only inside a catch block.
PanicPayload current_panic_payload();

// Writes the failure report for an exception that was not raised through the failure helpers
// (a TestFailure has written its own). Call only inside a catch block.
void report_foreign_exception(const PanicPayload& payload);

}  // namespace harness
