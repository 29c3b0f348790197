#pragma once

#include <string>
#include <string_view>

namespace reference_cli {

// Writes "vesk: <message>" and a line feed to standard error and returns `status`.
int report_error(std::string_view message, int status = 1);

// `value` in double quotes, fit for one error line: backslash, double quote and control
// characters escaped C-style (\\, \", \n, \r, \t, \xHH). A value longer than 64 bytes is cut there
// (never inside a UTF-8 sequence) and followed by "... (<length> bytes)".
std::string shown(std::string_view value);

}  // namespace reference_cli
