/*
 * Copies the process's environment into name and value pairs, split at the first equals sign:
 * A=b=c gives A and b=c. Entries without one are dropped.
 */
#include <unistd.h>  // environ

#include <string_view>

#include "soak/run_environment.h"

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
