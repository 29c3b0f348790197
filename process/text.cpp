/*
 * Stateless text helpers: quoting is delegated to the harness with its Unprintable escape set,
 * while counting and naming are done here.
 */
#include "process/text.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include <chrono>

#include "harness/base/text.h"

namespace process {

std::string quote_text(std::string_view text) {
  return harness::quote_text(text, harness::QuoteEscapes::Unprintable);
}

std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  // An empty needle matches at every position and would never move the search forward, so the loop
  // below would not end.
  if (needle.empty()) {
    return 0;
  }
  std::size_t count = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

std::string unique_name(std::string_view prefix) {
#ifdef _WIN32
  const auto pid = static_cast<unsigned long long>(_getpid());
#else
  const auto pid = static_cast<unsigned long long>(::getpid());
#endif
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number.
  const unsigned long long nanos =
      since_epoch < 0 ? 0 : static_cast<unsigned long long>(since_epoch);
  return std::string(prefix) + "_" + std::to_string(pid) + "_" + std::to_string(nanos);
}

}  // namespace process
