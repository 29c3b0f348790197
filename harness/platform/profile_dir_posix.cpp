/*
 * Finds the home directory from a non-empty HOME first, and otherwise from the user database entry
 * of the process's real user ID.
 */
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "harness/platform/profile_dir.h"

namespace harness {

std::optional<std::filesystem::path> user_database_home(std::size_t first_buffer_size) {
  // An entry larger than any sensible one is an error of the database, not a reason to grow on.
  constexpr std::size_t kLargestBuffer = 1 << 20;
  // At least one byte, because doubling a size of zero would never grow it.
  std::vector<char> buffer(std::max<std::size_t>(first_buffer_size, 1));
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // From 16384 bytes the buffer doubles six times to reach 1048576; ERANGE at that size ends in
    // nullopt.
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr) {
      return std::nullopt;
    }
    // pw_dir points into the buffer, so the path copies the text before the buffer is destroyed.
    return std::filesystem::path(found->pw_dir);
  }
}

std::optional<std::filesystem::path> profile_directory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  return user_database_home(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
}

}  // namespace harness
