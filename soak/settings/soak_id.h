#pragma once

#include <string>
#include <string_view>

namespace soak {

// A new soak's id: 128 random bits as 32 lowercase hexadecimal digits, from the system's source
// of randomness, so that no two soaks anywhere share one.
std::string new_soak_id();

// Whether `text` has the form of a soak id.
bool is_soak_id(std::string_view text);

}  // namespace soak
