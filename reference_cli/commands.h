#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "reference_cli/error_line.h"
#include "reference_cli/platform.h"
#include "reference_cli/state_paths.h"

// The four commands. Each returns the process exit status and has written its own error line.

namespace reference_cli {

struct ListenOptions {
  bool setup = false;
  std::chrono::milliseconds pulse_interval{30'000};
};

// Streams the messages for `name` to standard output until a stop request arrives. Refuses to
// start when standard output was closed.
int listen_command(std::string_view name, const ListenOptions& options,
                   const StandardStreams& streams);

// Enqueues standard input, less one trailing line feed, as a message for `name`. The body may
// hold at most `kMaxBodyBytes`.
int send_command(std::string_view name, std::string_view sender, const StandardStreams& streams);

// Asks the listener `name` to end and waits until it has.
int stop_command(std::string_view name);

// Delivers the pending messages of the session named by the hook input (at most
// `kMaxHookInputBytes`). Claims nothing when standard output was closed. Always returns 0.
int hook_check_command(const StandardStreams& streams);

inline constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxHookInputBytes = std::size_t{1} << 20;

// The state paths of listener `name`, after checking the name and finding the state root;
// nothing, with the error reported, when either fails. Creates nothing.
std::optional<MailboxPaths> resolve_mailbox(std::string_view name);

}  // namespace reference_cli
