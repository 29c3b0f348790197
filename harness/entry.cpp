#include "harness/entry.h"

#include <iostream>

#include "harness/failure.h"

namespace harness {

// Interim entry: runs every test of the table in order on the calling thread and reports each
// result on one line. The driver replaces it.
int test_main_static(const std::vector<std::string>&, TestTable table) {
  bool all_passed = true;
  for (const TestEntry& entry : table) {
    bool passed = true;
    try {
      entry.test();
    } catch (const TestFailure&) {
      passed = false;
    }
    std::cout << "test " << entry.desc.name << " ... " << (passed ? "ok" : "FAILED") << "\n";
    all_passed = all_passed && passed;
  }
  return all_passed ? 0 : 101;
}

}  // namespace harness
