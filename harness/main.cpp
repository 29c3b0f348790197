#include <string>
#include <vector>

#include "harness/driver/entry.h"
#include "harness/runtime/test_table.h"

int main(int argc, char** argv) {
  return harness::test_main_static(std::vector<std::string>(argv, argv + argc),
                                   harness::product_test_table());
}
