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

  constexpr bool is_benchmark() const { return bench != nullptr; }

  // Modifiers of the declaration forms below; each returns a changed copy.
  // The test passes only if its body fails.
  constexpr TestEntry should_panic() const {
    TestEntry entry = *this;
    entry.desc.should_panic = ShouldPanic::Yes;
    entry.desc.expected_panic_text = {};
    return entry;
  }
  // The test passes only if its body fails with a message that contains `expected`.
  constexpr TestEntry should_panic(std::string_view expected) const {
    TestEntry entry = *this;
    entry.desc.should_panic = ShouldPanic::YesWithMessage;
    entry.desc.expected_panic_text = expected;
    return entry;
  }
  // Not run unless the command line asks for ignored tests.
  constexpr TestEntry ignore() const {
    TestEntry entry = *this;
    entry.desc.ignore = true;
    entry.desc.ignore_message.reset();
    return entry;
  }
  constexpr TestEntry ignore(std::string_view reason) const {
    TestEntry entry = *this;
    entry.desc.ignore = true;
    entry.desc.ignore_message = reason;
    return entry;
  }
  constexpr TestEntry kind(TestKind test_kind) const {
    TestEntry entry = *this;
    entry.desc.kind = test_kind;
    return entry;
  }
  // Where the test's name stands in its source; the machine-readable reports carry it.
  constexpr TestEntry source(std::string_view file, std::uint32_t line, std::uint32_t column,
                             std::uint32_t end_line, std::uint32_t end_column) const {
    TestEntry entry = *this;
    entry.desc.source_file = file;
    entry.desc.start_line = line;
    entry.desc.start_column = column;
    entry.desc.end_line = end_line;
    entry.desc.end_column = end_column;
    return entry;
  }
};

// Declares a test: `harness::test("name", &function)`, the function taking no arguments.
constexpr TestEntry test(std::string_view name, TestFunction function) {
  TestEntry entry;
  entry.desc.name = name;
  entry.test = function;
  return entry;
}

// Declares a benchmark: `harness::bench("name", &function)`, the function taking a Bencher&.
constexpr TestEntry bench(std::string_view name, BenchFunction function) {
  TestEntry entry;
  entry.desc.name = name;
  entry.bench = function;
  return entry;
}

// A table of tests in ascending order of name.
using TestTable = std::span<const TestEntry>;

// The product executable's table; tests/stream_hook_race.cpp defines it.
TestTable product_test_table();

}  // namespace harness
