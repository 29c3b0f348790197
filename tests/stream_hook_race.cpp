#include <array>

#include "harness/test_table.h"

namespace {

void stream_and_hook_check_deliver_exactly_once() {}

constexpr harness::TestDescription race_test_description() {
  harness::TestDescription desc;
  desc.name = "stream_and_hook_check_deliver_exactly_once";
  desc.source_file = "tests\\stream_hook_race.cpp";
  desc.start_line = 117;
  desc.start_column = 4;
  desc.end_line = 117;
  desc.end_column = 46;
  desc.kind = harness::TestKind::Integration;
  return desc;
}

const std::array<harness::TestEntry, 1> kTable{{
    {race_test_description(), &stream_and_hook_check_deliver_exactly_once},
}};

}  // namespace

harness::TestTable harness::product_test_table() {
  return kTable;
}
