#pragma once

#include <string>
#include <string_view>

namespace harness {

// The bytes decoded as UTF-8, each invalid sequence (its longest valid-looking prefix, as the
// Unicode standard recommends) replaced by U+FFFD. Valid input comes back unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

// The shortest decimal that reads back as the same double, in positional notation and without
// a fraction part when whole: 0, 2, 1.5, 0.00025.
std::string plain_decimal(double value);

}  // namespace harness
