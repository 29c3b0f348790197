#include <cstdio>
#include <string>

#include "reference_cli/commands.h"
#include "reference_cli/mailbox.h"

namespace reference_cli {
namespace {

std::optional<std::string> read_standard_input() {
  std::string bytes;
  char chunk[65536];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
    bytes.append(chunk, count);
  }
  if (std::ferror(stdin)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

int send_command(std::string_view name, std::string_view sender) {
  const std::optional<MailboxPaths> paths = resolve_mailbox(name);
  if (!paths) {
    return 1;
  }
  // The sender is the first line of the stored message.
  if (sender.find('\n') != std::string_view::npos) {
    return report_error("sender must not hold a line feed");
  }
  std::optional<std::string> body = read_standard_input();
  if (!body) {
    return report_error("cannot read the message from standard input");
  }
  if (!body->empty() && body->back() == '\n') {
    body->pop_back();
  }
  create_mailbox(*paths);
  if (const std::error_code error = enqueue_message(*paths, sender, *body)) {
    return report_error("cannot enqueue the message for \"" + std::string(name) +
                        "\": " + error.message());
  }
  return 0;
}

}  // namespace reference_cli
