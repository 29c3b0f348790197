#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "reference_cli/state_paths.h"

// The four commands. Each returns the process exit status and has written its own error line.

namespace reference_cli {

struct ListenOptions {
  bool setup = false;
  std::chrono::milliseconds pulse_interval{30'000};
};

// Streams the messages for `name` to standard output until a stop request arrives.
int listen_command(std::string_view name, const ListenOptions& options);

// Enqueues standard input, less one trailing line feed, as a message for `name`.
int send_command(std::string_view name, std::string_view sender);

// Asks the listener `name` to end and waits until it has.
int stop_command(std::string_view name);

// Delivers the pending messages of the session named by the hook input. Always returns 0.
int hook_check_command();

// Writes "vesk: <message>" and a line feed to standard error and returns `status`.
int report_error(std::string_view message, int status = 1);

// The state paths of listener `name`, after checking the name and finding the state root;
// nothing, with the error reported, when either fails. Creates nothing.
std::optional<MailboxPaths> resolve_mailbox(std::string_view name);

}  // namespace reference_cli
