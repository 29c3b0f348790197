#pragma once

#include <cstdio>
#include <string_view>
#include <system_error>

#include "reference_cli/state_paths.h"

// A message waits as one file in `inbox/`, named by `unique_file_name` so that name order is
// sending order. The file holds the sender, a line feed, then the body.
//
// Sending writes the file in `staging/` and renames it into `inbox/`: a consumer never sees a
// partial message. Claiming renames the file out of `inbox/` into `claimed/`: of any number of
// consumers racing for one message, exactly one rename succeeds. The winner prints the body,
// flushes, and only then deletes its claimed copy.

namespace reference_cli {

// Enqueues one message. On failure nothing is left in the inbox or the staging area.
std::error_code enqueue_message(const MailboxPaths& paths, std::string_view sender,
                                std::string_view body);

// Claims the pending messages in sending order and writes each body and a line feed to `out`,
// flushing after each. Returns the first error. A message whose output failed is put back into
// the inbox, since it was not delivered.
std::error_code deliver_pending(const MailboxPaths& paths, std::FILE* out);

}  // namespace reference_cli
