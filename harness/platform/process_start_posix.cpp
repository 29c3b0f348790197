/*
 * Hands the arguments on unchanged; POSIX streams have no text mode to switch off.
 */
#include "harness/platform/process_start.h"

namespace harness {

void prepare_standard_streams() {}

std::vector<std::string> process_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace harness
