/*
 * Settles which CLI to use and then describes it. chosen_cli_path takes the option first, then the
 * variable, then a default; identify_cli checks that a path can be started and adds the digest of
 * its content. A path from the option or the variable is not looked up on disk while choosing.
 */
#include "soak/commands/cli_choice.h"

#include "race/cli_variable.h"
#include "soak/commands/executable_path.h"
#include "soak/commands/file_digest.h"

namespace soak {

// The string alternative is an error message; an empty optional means that no CLI was chosen.
std::variant<std::optional<std::filesystem::path>, std::string> chosen_cli_path(
    const CliChoice& choice) {
  if (choice.option) {
    return std::optional(std::filesystem::absolute(*choice.option));
  }
  if (choice.variable) {
    const std::filesystem::path path(*choice.variable);
    if (!path.is_absolute()) {
      return std::string(race::kCliVariable) + " must be an absolute path, got '" +
             *choice.variable + "'";
    }
    return std::optional(path);
  }
  if (!choice.default_exe) {
    return std::nullopt;
  }
  // Installed, the reference vesk sits beside race_soak; the build's own may be long gone.
  if (choice.build.reference && choice.self_dir) {
    const std::filesystem::path beside = *choice.self_dir / kReferenceCliFileName;
    std::error_code error;
    // With an error code passed in, a failed lookup gives false instead of throwing, and the
    // build's path is used.
    if (std::filesystem::is_regular_file(beside, error)) {
      return std::optional(beside);
    }
  }
  return std::optional(choice.build.path);
}

harness::Expected<CliIdentity> identify_cli(const std::filesystem::path& path) {
  if (!is_executable(path)) {
    return harness::Unexpected{"the CLI " + path.string() +
                               " is not a program that can be started"};
  }
  harness::Result<std::string> digest = file_sha256(path);
  if (!digest) {
    return harness::Unexpected{"cannot read the CLI " + path.string() + ": " +
                               digest.error().message()};
  }
  return CliIdentity{path, std::move(*digest)};
}

}  // namespace soak
