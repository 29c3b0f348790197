/*
 * Prints text at once and turns usage and file errors into a message and an exit status.
 */
#include "soak/command_output.h"

#include "race/file_io.h"

namespace soak {

void print(const std::string& text, std::FILE* stream) {
  // Written by length, so a null byte inside the text does not cut it short.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int usage_error(const std::string& message) {
  print("error: " + message + "\n", stderr);
  return 2;
}

int write_document(const std::optional<std::filesystem::path>& file, const std::string& document,
                   int status) {
  if (!file) {
    return status;
  }
  if (const std::error_code error = race::write_file(*file, document)) {
    print("error: cannot write " + file->string() + ": " + error.message() + "\n", stderr);
    return status == 0 ? 1 : status;
  }
  return status;
}

}  // namespace soak
