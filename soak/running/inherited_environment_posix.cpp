#include <unistd.h>

#include <string_view>

#include "soak/running/run_environment.h"

// unistd.h declares it only with _GNU_SOURCE; a unity batch may have seen that declaration first,
// so this one must have the same C linkage.
extern "C" char** environ;

namespace soak {

EnvironmentList inherited_environment() {
  EnvironmentList list;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (equals != std::string_view::npos) {
      list.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  return list;
}

}  // namespace soak
