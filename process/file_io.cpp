#include "process/file_io.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

#include "harness/base/text.h"

namespace process {
namespace {

namespace fs = std::filesystem;

// The streams keep no error code of their own; errno holds the cause of a failed open or write.
std::error_code stream_error() {
  return errno != 0 ? std::error_code(errno, std::generic_category())
                    : std::make_error_code(std::errc::io_error);
}

}  // namespace

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) {
    return stream_error();
  }
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) {
    return stream_error();
  }
  return {};
}

harness::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return stream_error();
  }
  std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) {
    return stream_error();
  }
  if (!harness::is_valid_utf8(text)) {
    return std::make_error_code(std::errc::illegal_byte_sequence);
  }
  return text;
}

std::error_code remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (!error) {
    return {};
  }
  // Only the owner's rights are given back, and only to folders (a file's own permissions do not
  // keep it from being removed); symbolic links are never followed.
  std::vector<fs::path> folders{path};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ignored;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        folders.push_back(it->path());
      }
    }
  }
  error.clear();
  fs::remove_all(path, error);
  return error;
}

}  // namespace process
