#include <algorithm>
#include <cstdio>
#include <string>

#include "reference_cli/commands.h"
#include "reference_cli/mailbox.h"

namespace reference_cli {
namespace {

// Standard input up to `limit` bytes and one more, so that the caller can tell a longer input.
std::optional<std::string> read_standard_input(std::size_t limit) {
  std::string bytes;
  char chunk[65536];
  std::size_t count;
  while (bytes.size() <= limit &&
         (count = std::fread(chunk, 1, std::min(sizeof chunk, limit + 1 - bytes.size()), stdin)) >
             0) {
    bytes.append(chunk, count);
  }
  if (std::ferror(stdin)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

int send_command(std::string_view name, std::string_view sender, const StandardStreams& streams) {
  const std::optional<MailboxPaths> paths = resolve_mailbox(name);
  if (!paths) {
    return 1;
  }
  // The sender is the first line of the stored message.
  if (sender.find('\n') != std::string_view::npos) {
    return report_error("sender must not hold a line feed");
  }
  if (streams.input_closed) {
    return report_error("cannot read the message: standard input is closed");
  }
  // One more byte than the limit may be the trailing line feed, which is not part of the body.
  std::optional<std::string> body = read_standard_input(kMaxBodyBytes + 1);
  if (!body) {
    return report_error("cannot read the message from standard input");
  }
  if (!body->empty() && body->back() == '\n') {
    body->pop_back();
  }
  if (body->size() > kMaxBodyBytes) {
    return report_error("the message body is larger than 64 MiB (67108864 bytes); nothing sent");
  }
  const std::string for_name = " for " + shown(name) + ": ";
  if (const std::error_code error = create_mailbox(*paths)) {
    return report_error("cannot create the mailbox" + for_name + error.message());
  }
  if (const std::error_code error = enqueue_message(*paths, sender, *body)) {
    return report_error("cannot enqueue the message" + for_name + error.message());
  }
  return 0;
}

}  // namespace reference_cli
