/*
 * Writes a document through a uniquely named partial file and a rename, or straight to the path
 * when that is a device, a pipe or a folder.
 */
#include "soak/reporting/document_file.h"

#include "process/file_io.h"
#include "process/text.h"

namespace soak {

std::error_code write_document_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return process::write_file(path, bytes);
  }
  // The partial file sits in the target's own folder, since a rename cannot cross file systems.
  std::filesystem::path partial = path;
  partial += "." + process::unique_name("partial");
  if (const std::error_code written = process::write_file(partial, bytes)) {
    std::filesystem::remove(partial, error);
    return written;
  }
  std::filesystem::rename(partial, path, error);
  if (error) {
    // A variable of its own, so that the clean-up does not overwrite the rename's error, which is
    // what the caller gets.
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
  }
  return error;
}

}  // namespace soak
