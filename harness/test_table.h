#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace harness {

// The kind of a test as the table records it; selects time limits and the JUnit class name.
enum class TestKind { Unit, Integration, Doc, Unknown };

enum class ShouldPanic { No, Yes, YesWithMessage };

// One row of a test table. Texts are static: they outlive every run and listing.
struct TestDescription {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  ShouldPanic should_panic = ShouldPanic::No;
  // The text a failure must contain when should_panic is YesWithMessage.
  std::string_view expected_panic_text;
  std::string_view source_file;
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
  bool compile_fail = false;
  bool no_run = false;
  TestKind kind = TestKind::Unknown;
};

class Bencher;

// A test passes by returning and fails by raising a TestFailure (see failure.h).
using TestFunction = void (*)();
// A benchmark body measures through the Bencher it is given.
using BenchFunction = void (*)(Bencher&);

// A test description and its body: exactly one of `test` and `bench` is set.
struct TestEntry {
  TestDescription desc;
  TestFunction test = nullptr;
  BenchFunction bench = nullptr;

  bool is_benchmark() const { return bench != nullptr; }
};

// A table of tests in ascending order of name.
using TestTable = std::span<const TestEntry>;

// The product executable's table; tests/stream_hook_race.cpp defines it.
TestTable product_test_table();

}  // namespace harness
