#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace soak {

// Writes all of `text` to `stream` and flushes it; a failed write is ignored.
void print(const std::string& text, std::FILE* stream = stdout);

// Prints "error: <message>" to standard error; the exit status of a usage error, 2.
int usage_error(const std::string& message);

// Writes `document` to `file` when one is given; prints "error: cannot write ..." when that fails.
// The exit status so far, made 1 by a failed write that would otherwise end with 0.
int write_document(const std::optional<std::filesystem::path>& file, const std::string& document,
                   int status);

}  // namespace soak
