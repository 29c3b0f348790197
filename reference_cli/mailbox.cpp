#include "reference_cli/mailbox.h"

#include <algorithm>
#include <string>
#include <vector>

#include "reference_cli/atomic_file.h"
#include "reference_cli/platform.h"

namespace reference_cli {
namespace {

std::error_code list_inbox(const MailboxPaths& paths, std::vector<std::string>& names) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(paths.inbox, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return error;
}

bool write_line(std::FILE* out, std::string_view body) {
  std::string line(body);
  line.push_back('\n');
  return std::fwrite(line.data(), 1, line.size(), out) == line.size() && std::fflush(out) == 0;
}

}  // namespace

std::error_code enqueue_message(const MailboxPaths& paths, std::string_view sender,
                                std::string_view body) {
  std::string content(sender);
  content.push_back('\n');
  content.append(body);
  return write_file_atomically(paths.staging, paths.inbox / unique_file_name(), content);
}

std::error_code deliver_pending(const MailboxPaths& paths, std::FILE* out) {
  std::vector<std::string> names;
  if (std::error_code error = list_inbox(paths, names)) {
    return error;
  }
  const std::string claim_suffix = std::string(".").append(std::to_string(current_process_id()));
  for (const std::string& name : names) {
    const std::filesystem::path pending = paths.inbox / name;
    const std::filesystem::path claimed = paths.claimed / (name + claim_suffix);
    std::error_code error;
    std::filesystem::rename(pending, claimed, error);
    if (error) {
      // Another consumer claimed it first; that is the race working, not a failure.
      if (!std::filesystem::exists(pending)) {
        continue;
      }
      return error;
    }
    const std::optional<std::string> content = read_whole_file(claimed);
    if (!content) {
      return std::make_error_code(std::errc::io_error);
    }
    const std::size_t header_end = content->find('\n');
    const std::string_view body = header_end == std::string::npos
                                      ? std::string_view(*content)
                                      : std::string_view(*content).substr(header_end + 1);
    if (!write_line(out, body)) {
      std::filesystem::rename(claimed, pending, error);
      return std::make_error_code(std::errc::io_error);
    }
    std::filesystem::remove(claimed, error);
  }
  return {};
}

}  // namespace reference_cli
