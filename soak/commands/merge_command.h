#pragma once

#include <string>
#include <vector>

namespace soak {

// `race_soak merge` with `args` (those after "merge"): one summary, and one JSON document with
// --json, of the soaks whose JSON documents are named. The exit status: the merged verdict's, or
// 2 when a document cannot be read or the soaks cannot be merged.
int run_merge_command(const std::vector<std::string>& args);

}  // namespace soak
