#pragma once

#include <cstdio>
#include <string>

namespace soak {

// `pattern` filled in as printf does, the whole text however long: a figure read from a document
// may print hundreds of digits. Empty when the pattern cannot be filled in.
template <class... Values>
std::string formatted_text(const char* pattern, Values... values) {
  const int length = std::snprintf(nullptr, 0, pattern, values...);
  if (length <= 0) {
    return "";
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, values...);
  text.pop_back();
  return text;
}

}  // namespace soak
