#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace process {

// `text` in double quotes, with \" \\ \t \r \n \0 escapes, and \u{hex} for other control
// characters, unprintable characters and combining marks. Expects valid UTF-8.
std::string quote_text(std::string_view text);

// Non-overlapping occurrences of `needle`, each search resuming right after the previous match.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle);

// "{prefix}_{process id}_{nanoseconds since 1970 by the system clock}", the clock read anew.
std::string unique_name(std::string_view prefix);

}  // namespace process
