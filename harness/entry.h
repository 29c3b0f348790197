#pragma once

#include <string>
#include <vector>

#include "harness/test_table.h"

namespace harness {

// The harness entry for static tables: parses the arguments (program path first), then prints
// help, lists or runs the table's tests. Returns the process exit status (0 or 101).
int test_main_static(const std::vector<std::string>& args, TestTable table);

}  // namespace harness
