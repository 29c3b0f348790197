#pragma once

#include <string>
#include <string_view>

namespace harness {

// The shortest decimal that reads back as the same double, in positional notation and without
// a fraction part when whole: 0, 2, 1.5, 0.00025.
std::string plain_decimal(double value);

}  // namespace harness
