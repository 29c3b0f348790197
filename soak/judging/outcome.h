#pragma once

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace soak {

enum class Outcome { Passed, DeliveredTwice, NeverDelivered, CliStepFailed, Broke };

// The four kinds of failure, in the order the summary lists them.
inline constexpr std::array kFailureKinds = {Outcome::DeliveredTwice, Outcome::NeverDelivered,
                                             Outcome::CliStepFailed, Outcome::Broke};

// "delivered twice", "never delivered", "a CLI step failed", "the run broke or timed out";
// "passed".
std::string_view outcome_label(Outcome outcome);
// The same as a JSON key and file-name word: "delivered_twice", "passed", ...
std::string_view outcome_key(Outcome outcome);
// The outcome whose key is `key`; nullopt for any other text.
std::optional<Outcome> outcome_from_key(std::string_view key);

// How one run of the race executable ended.
struct RunEnd {
  std::optional<int> exit_code;  // nullopt when it ended without one (a signal)
  std::string out;               // its standard output: the JSON event stream
  std::string err;
};

struct Verdict {
  Outcome outcome = Outcome::Broke;
  // One line on why a run failed ("stream_count=2 hook_count=0", "exit status 3"); empty for a
  // pass.
  std::string detail;
  // The race test's own captured output (its failure report), when the stream carried it.
  std::string captured;
};

// Judges a run by its JSON event stream: the race test's result line, the failure report in its
// captured output and the exit status must agree, or the run counts as broken.
Verdict classify_run(const RunEnd& end);

// The same for an event stream read from `out` (a file the run's output was spilled to), holding
// about a mebibyte of it at most however long its lines: a result line's captured output is
// searched as it streams by, and the verdict keeps its first mebibyte.
Verdict classify_run_output(std::optional<int> exit_code, std::istream& out, std::string_view err);

}  // namespace soak
