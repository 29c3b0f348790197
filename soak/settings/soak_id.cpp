/*
 * Makes soak ids and checks their form against one shared digit count, which has to stay a
 * multiple of eight: each draw adds eight digits, and the loop would otherwise run past the length
 * the check accepts.
 */
#include "soak/settings/soak_id.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace soak {

namespace {
constexpr std::size_t kIdDigits = 32;
}  // namespace

std::string new_soak_id() {
  std::random_device device;
  constexpr const char* kDigits = "0123456789abcdef";
  std::string id;
  // Each draw of the device gives 32 bits: eight digits.
  while (id.size() < kIdDigits) {
    std::uint32_t bits = device();
    for (int i = 0; i < 8; ++i, bits >>= 4) {
      id += kDigits[bits & 0xf];
    }
  }
  return id;
}

bool is_soak_id(std::string_view text) {
  return text.size() == kIdDigits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace soak
