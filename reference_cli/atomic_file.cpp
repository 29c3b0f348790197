/*
 * Puts a whole file in place in one step: the bytes go to a uniquely named staging file, which
 * then replaces the target.
 */
#include "reference_cli/atomic_file.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <random>

#include "reference_cli/platform.h"

namespace reference_cli {

std::string unique_file_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  std::random_device random;
  const std::uint64_t noise = (std::uint64_t{random()} << 32) | random();
  char name[64];
  // Padding to 20 digits, the most a 64-bit number needs, makes text order equal time order. The
  // longest name is 20+1+20+1+16 = 58 characters, which fits with its NUL.
  std::snprintf(name, sizeof name, "%020" PRIu64 "-%" PRIu64 "-%016" PRIx64,
                static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos), current_process_id(), noise);
  return name;
}

std::error_code write_file_atomically(const std::filesystem::path& staging_dir,
                                      const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path staged = staging_dir / (unique_file_name() + ".tmp");
  std::error_code error = write_new_private_file(staged, bytes);
  if (!error) {
    error = replace_file(staged, target);
  }
  if (error) {
    // The removal reports into its own variable, so the caller still gets the first error.
    std::error_code ignored;
    std::filesystem::remove(staged, ignored);
  }
  return error;
}

}  // namespace reference_cli
