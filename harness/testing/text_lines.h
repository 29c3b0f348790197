#pragma once

// Test-only: a text cut into its lines.

#include <string>
#include <string_view>
#include <vector>

namespace harness::fixture {

// The complete lines of `text`, without their line feeds; an unfinished last line is left out.
inline std::vector<std::string> complete_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.emplace_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace harness::fixture
