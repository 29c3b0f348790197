/*
 * Writes each byte as two digits, high half first, so 0x0f becomes "0f" and keeps its zero.
 */
#include "soak/commands/file_digest.h"

namespace soak {

std::string hex_text(const unsigned char* digest, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace soak
