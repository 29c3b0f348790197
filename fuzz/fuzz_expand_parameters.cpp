// Expands the input as a parameterized capability string. The first byte says how many
// parameters (up to nine, four bytes each) precede the string.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "harness/terminal/terminfo_params.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  std::size_t count = data[0] % 10;
  std::size_t at = 1;
  std::vector<std::int32_t> params;
  for (; count > 0 && at + 4 <= size; --count, at += 4) {
    std::int32_t value = 0;
    std::memcpy(&value, data + at, 4);
    params.push_back(value);
  }
  const std::string_view capability(reinterpret_cast<const char*>(data + at), size - at);
  (void)harness::expand_parameters(capability, params);
  return 0;
}
