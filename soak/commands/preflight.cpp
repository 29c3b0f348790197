#include "soak/commands/preflight.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "harness/platform/environment.h"
#include "process/text.h"
#include "soak/commands/executable_path.h"

namespace soak {
namespace {

namespace fs = std::filesystem;

std::string errno_text() {
  return std::error_code(errno, std::generic_category()).message();
}

// Opens `file` for appending, which creates it when missing and never truncates it; removes it
// again when it was made here.
harness::Expected<void> try_to_write(const fs::path& file) {
  std::error_code error;
  const bool existed = fs::exists(file, error);
  if (fs::is_directory(file, error)) {
    return harness::Unexpected{"it is a directory"};
  }
#ifdef _WIN32
  // The narrow call would read the path in the ANSI code page.
  std::FILE* stream = ::_wfopen(file.c_str(), L"ab");
#else
  std::FILE* stream = std::fopen(file.c_str(), "ab");
#endif
  if (stream == nullptr) {
    return harness::Unexpected{errno_text()};
  }
  std::fclose(stream);
  if (!existed) {
    fs::remove(file, error);
  }
  return {};
}

// The temporary directory as the soak found it, or as the environment names it when it could not
// be found.
std::string temp_folder_name(const fs::path& found) {
  if (!found.empty()) {
    return found.string();
  }
#ifdef _WIN32  // GetTempPath reads TMP first.
  constexpr const char* kVariable = "TMP";
#else
  constexpr const char* kVariable = "TMPDIR";
#endif
  const std::optional<std::string> value = harness::process_environment()(kVariable);
  return "the temporary directory (" + std::string(kVariable) + "=" + value.value_or("") + ")";
}

}  // namespace

harness::Expected<void> check_race_executable(const fs::path& exe) {
  std::error_code error;
  if (!fs::exists(exe, error)) {
    return harness::Unexpected{"no race executable at " + exe.string() + " (name one with --exe)"};
  }
  if (!is_executable(exe)) {
    return harness::Unexpected{
        exe.string() + " is not an executable program (name the race executable with --exe)"};
  }
  return {};
}

harness::Expected<void> check_writable_file(const fs::path& file, const std::string& what) {
  if (const auto written = try_to_write(file); !written) {
    return harness::Unexpected{"cannot write " + what + " to " + file.string() + ": " +
                               written.message()};
  }
  return {};
}

harness::Expected<void> check_documents(const std::optional<fs::path>& json_file,
                                        const std::optional<fs::path>& svg_file) {
  if (json_file) {
    if (auto checked = check_writable_file(*json_file, "the JSON document"); !checked) {
      return checked;
    }
  }
  if (svg_file) {
    return check_writable_file(*svg_file, "the picture");
  }
  return {};
}

harness::Expected<void> check_ci_documents(const std::optional<fs::path>& junit_file,
                                           const std::optional<fs::path>& markdown_file) {
  if (junit_file) {
    if (auto checked = check_writable_file(*junit_file, "the JUnit document"); !checked) {
      return checked;
    }
  }
  if (markdown_file) {
    return check_writable_file(*markdown_file, "the Markdown summary");
  }
  return {};
}

harness::Expected<void> check_output_dir(const std::optional<fs::path>& dir) {
  std::error_code error;
  const fs::path target = dir ? fs::absolute(*dir, error) : fs::temp_directory_path(error);
  const std::string message = "cannot save failing runs' outputs in " +
                              (dir ? dir->string() : temp_folder_name(target)) + ": ";
  if (error) {
    return harness::Unexpected{message + error.message()};
  }
  // The nearest folder that exists must take a new entry: the directory itself, or the one in
  // which it will be made.
  fs::path existing = target;
  while (!fs::exists(existing, error) && existing.has_relative_path()) {
    existing = existing.parent_path();
  }
  if (!fs::is_directory(existing, error)) {
    return harness::Unexpected{message + existing.string() + " is not a directory"};
  }
  if (const auto written = try_to_write(existing / process::unique_name("race_soak_probe"));
      !written) {
    return harness::Unexpected{message + written.message()};
  }
  return {};
}

}  // namespace soak
