#pragma once

#include <string>
#include <vector>

#include "harness/driver/driver.h"
#include "harness/runtime/test_table.h"

namespace harness {

// The harness entry for static tables: parses the arguments (program path first), then prints
// help, lists or runs the table's tests. Returns the process exit status: 0 when help was
// printed, the listing completed or every test passed; 101 otherwise.
int test_main_static(const std::vector<std::string>& args, TestTable table);

// The same with driver options other than the product's, for the harness's own tests.
int test_main_static(const std::vector<std::string>& args, TestTable table,
                     const DriverOptions& options);

}  // namespace harness
