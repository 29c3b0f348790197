#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "harness/base/expected.h"

namespace soak {

// Checks made before the first run, so that a bad path is a usage error rather than a soak that
// fails every run or loses its results at the end. Each gives success or the message. None
// leaves anything behind.

// `exe` exists and the system would start it.
harness::Expected<void> check_race_executable(const std::filesystem::path& exe);

// `file` (the `what` of the message, as in "the JSON document") can be created or replaced. An
// existing file is left as it is.
harness::Expected<void> check_writable_file(const std::filesystem::path& file,
                                            const std::string& what);

// The JSON document and the picture, each when asked for, can be written (check_writable_file).
harness::Expected<void> check_documents(const std::optional<std::filesystem::path>& json_file,
                                        const std::optional<std::filesystem::path>& svg_file);

// The JUnit document and the Markdown summary, each when asked for, can be written.
harness::Expected<void> check_ci_documents(
    const std::optional<std::filesystem::path>& junit_file,
    const std::optional<std::filesystem::path>& markdown_file);

// Failing runs' outputs can be saved in `dir` (nullopt: the temporary directory), which need not
// exist yet.
harness::Expected<void> check_output_dir(const std::optional<std::filesystem::path>& dir);

}  // namespace soak
