/*
 * Writes the text to std::cerr unformatted and flushes the stream.
 */
#include "harness/capture.h"

#include <iostream>

namespace harness {

void write_test_output(std::string_view text) {
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
  std::cerr.flush();
}

}  // namespace harness
