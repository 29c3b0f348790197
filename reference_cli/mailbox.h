#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "reference_cli/state_paths.h"

// A message waits as one file in `inbox/`, named by `unique_file_name` so that name order is
// sending order. The file holds the sender, a line feed, then the body.
//
// Sending writes the file in `staging/` and renames it into `inbox/`: a consumer never sees a
// partial message. Claiming renames the file out of `inbox/` into `claimed/`: of any number of
// consumers racing for one message, exactly one rename succeeds. The winner prints the body and
// only then deletes its claimed copy.

namespace reference_cli {

// Enqueues one message. On failure nothing is left in the inbox or the staging area.
std::error_code enqueue_message(const MailboxPaths& paths, std::string_view sender,
                                std::string_view body);

// One consumer of a mailbox: the listener, or a hook check.
class Consumer {
 public:
  // `who` starts the error lines this consumer writes ("listener \"box\"", "hook-check").
  Consumer(MailboxPaths paths, std::string who);

  // Claims the pending messages in sending order and writes each body and a line feed to
  // standard output. Reports on standard error, and goes on past, an inbox entry that is not a
  // regular file (moved to `rejected/`) and a message it cannot read (put back in the inbox and
  // not tried again by this consumer). Returns why delivery stopped: the inbox cannot be listed
  // or the output failed. A message whose output failed before any byte went out is put back; one
  // cut off part way stays in `claimed/`, since printing it again would repeat its first part.
  std::optional<std::string> deliver_pending();

 private:
  void set_aside(const std::string& name, const std::filesystem::path& claimed);

  MailboxPaths paths_;
  std::string who_;
  std::set<std::string> unreadable_;
};

}  // namespace reference_cli
