#pragma once

// Test-only helpers: compiled terminfo files built byte by byte.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/testing/temp_dir.h"

namespace harness::fixture {

// A compiled terminfo file in the legacy format. Sizes are derived from the content unless
// overridden, so a fixture can forge any header field.
struct TerminfoFile {
  std::uint16_t magic = 0x011A;
  std::string names = "test|Test terminal";
  std::vector<std::uint8_t> booleans;
  std::vector<std::uint32_t> numbers;
  std::vector<std::uint16_t> offsets;
  std::string table;
  // Header overrides: names bytes, boolean count, number count, offset count, table bytes.
  std::array<std::optional<std::int16_t>, 5> sizes{};
  bool names_terminator = true;
  std::string trailer;  // bytes after the string table (extended capabilities)

  // Sets string capability `position`, appending its value and a NUL to the table.
  void set_string(std::size_t position, const std::string& value) {
    if (offsets.size() <= position) {
      offsets.resize(position + 1, 0xFFFF);
    }
    offsets[position] = static_cast<std::uint16_t>(table.size());
    table += value;
    table += '\0';
  }

  void set_number(std::size_t position, std::uint32_t value) {
    const std::uint32_t absent = magic == 0x021E ? 0xFFFFFFFFu : 0xFFFFu;
    if (numbers.size() <= position) {
      numbers.resize(position + 1, absent);
    }
    numbers[position] = value;
  }

  std::string bytes() const {
    std::string out;
    const auto put16 = [&](std::uint32_t v) {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>((v >> 8) & 0xFF);
    };
    const std::size_t names_size = names.size() + 1;
    const std::int16_t derived[5] = {
        static_cast<std::int16_t>(names_size), static_cast<std::int16_t>(booleans.size()),
        static_cast<std::int16_t>(numbers.size()), static_cast<std::int16_t>(offsets.size()),
        static_cast<std::int16_t>(table.size())};
    put16(magic);
    for (std::size_t i = 0; i < 5; ++i) {
      put16(static_cast<std::uint16_t>(sizes[i].value_or(derived[i])));
    }
    out += names;
    out += names_terminator ? '\0' : 'X';
    for (std::uint8_t b : booleans) {
      out += static_cast<char>(b);
    }
    if ((names_size + booleans.size()) % 2 != 0) {
      out += '\0';
    }
    for (std::uint32_t n : numbers) {
      put16(n);
      if (magic == 0x021E) {
        put16(n >> 16);
      }
    }
    for (std::uint16_t o : offsets) {
      put16(o);
    }
    out += table;
    out += trailer;
    return out;
  }
};

}  // namespace harness::fixture
