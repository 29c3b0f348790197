/*
 * Prepares the standard streams first, then runs the product test table and returns the harness's
 * exit status.
 */
#include "harness/driver/entry.h"
#include "harness/platform/process_start.h"
#include "harness/runtime/test_table.h"

int main(int argc, char** argv) {
  harness::prepare_standard_streams();
  return harness::test_main_static(harness::process_arguments(argc, argv),
                                   harness::product_test_table());
}
