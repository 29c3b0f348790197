#include <unistd.h>

#include <system_error>

#include "soak/commands/executable_path.h"

namespace soak {

std::optional<std::filesystem::path> own_executable_path(std::string_view argv0) {
  std::error_code error;
  const std::filesystem::path linked = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    return linked;
  }
  // Without /proc, a program started by a path (not found through PATH) still knows where it is.
  if (argv0.find('/') != std::string_view::npos) {
    std::filesystem::path path = std::filesystem::absolute(argv0, error);
    if (!error) {
      return path;
    }
  }
  return std::nullopt;
}

bool is_executable(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace soak
