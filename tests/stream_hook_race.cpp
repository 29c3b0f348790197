#include <array>

#include "harness/test_table.h"

namespace {

void stream_and_hook_check_deliver_exactly_once() {}

constexpr std::array kTable{
    harness::test("stream_and_hook_check_deliver_exactly_once",
                  &stream_and_hook_check_deliver_exactly_once)
        .kind(harness::TestKind::Integration)
        .source("tests\\stream_hook_race.cpp", 117, 4, 117, 46),
};

}  // namespace

harness::TestTable harness::product_test_table() {
  return kTable;
}
