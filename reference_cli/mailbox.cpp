/*
 * Moves messages between processes by renaming files, with no lock of its own. deliver_pending
 * lists the inbox once, in name order, and takes each entry through claim, read, print and delete;
 * an entry drops out early when another consumer has it, when it is not a regular file or when it
 * cannot be read, while a failed output ends the whole pass. Names that could not be read or set
 * aside stay in unreadable_, which later passes of the same Consumer skip.
 */
#include "reference_cli/mailbox.h"

#include <algorithm>
#include <vector>

#include "reference_cli/atomic_file.h"
#include "reference_cli/error_line.h"
#include "reference_cli/platform.h"

namespace reference_cli {
namespace {

std::error_code list_inbox(const MailboxPaths& paths, std::vector<std::string>& names) {
  // A failure to open or advance the iterator ends the loop with the error set, and
  // deliver_pending then discards the names gathered so far.
  std::error_code error;
  for (std::filesystem::directory_iterator it(paths.inbox, error), end; !error && it != end;
       it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return error;
}

bool is_gone(const std::filesystem::path& entry) {
  // symlink_status looks at the entry itself, so a dangling link still counts as present.
  std::error_code ignored;
  return std::filesystem::symlink_status(entry, ignored).type() ==
         std::filesystem::file_type::not_found;
}

}  // namespace

std::error_code enqueue_message(const MailboxPaths& paths, std::string_view sender,
                                std::string_view body) {
  // deliver_pending splits at the first line feed, so the sender must not contain one.
  std::string content(sender);
  content.push_back('\n');
  content.append(body);
  return write_file_atomically(paths.staging, paths.inbox / unique_file_name(), content);
}

Consumer::Consumer(MailboxPaths paths, std::string who)
    : paths_(std::move(paths)), who_(std::move(who)) {}

std::optional<std::string> Consumer::deliver_pending() {
  std::vector<std::string> names;
  if (const std::error_code error = list_inbox(paths_, names)) {
    return "cannot list the inbox: " + error.message();
  }
  // Entry "m1" claimed by process 42 becomes "m1.42", so a file left in claimed/ shows who took
  // it.
  const std::string claim_suffix = "." + std::to_string(current_process_id());
  for (const std::string& name : names) {
    if (unreadable_.contains(name)) {
      continue;
    }
    const std::filesystem::path pending = paths_.inbox / name;
    const std::filesystem::path claimed = paths_.claimed / (name + claim_suffix);
    std::error_code error;
    std::filesystem::rename(pending, claimed, error);
    if (error) {
      // Another consumer claimed it first; that is the race working, not a failure.
      if (is_gone(pending)) {
        continue;
      }
      return "cannot claim message " + shown(name) + ": " + error.message();
    }
    // The claim moved the entry itself, so a link or folder is only looked at, never followed.
    FileContent content = read_regular_file(claimed);
    if (content.not_regular) {
      set_aside(name, claimed);
      continue;
    }
    if (content.error) {
      // Putting the entry back can wake a listener that watches the inbox; without this record it
      // would claim, fail on and report the same entry over and over.
      unreadable_.insert(name);
      std::filesystem::rename(claimed, pending, error);
      report_error(who_ + ": cannot read message " + shown(name) + ": " + content.error.message() +
                   (error ? "; it stays in claimed/" + claimed.filename().string()
                          : "; it was put back in the inbox"));
      continue;
    }
    // Searched before the line feed is appended, or content without one would match the added one
    // and print an empty body. "ann\nhi" gives body_start 4 and the output "hi\n"; plain "hi" is
    // all body.
    const std::size_t header_end = content.bytes.find('\n');
    const std::size_t body_start = header_end == std::string::npos ? 0 : header_end + 1;
    // The reader kept room for the line feed, so the line goes out in one write, uncopied.
    content.bytes.push_back('\n');
    // Taken after the append, which may move the buffer and would leave an earlier view dangling.
    const std::string_view line = std::string_view(content.bytes).substr(body_start);
    const WriteOutcome output = write_standard_output(line);
    if (output.error && output.written == 0) {
      // Nobody has seen any of it: it waits for the next consumer.
      std::filesystem::rename(claimed, pending, error);
      return output.error.message() + (error ? "; message " + shown(name) + " stays in claimed/" +
                                                   claimed.filename().string()
                                             : "");
    }
    if (output.error) {
      return output.error.message() + " after " + std::to_string(output.written) + " of " +
             std::to_string(line.size()) + " bytes of message " + shown(name) +
             "; it stays in claimed/" + claimed.filename().string() + " and is not delivered again";
    }
    // A failed removal is ignored: the message is already out, and only the inbox is listed for
    // delivery.
    std::filesystem::remove(claimed, error);
  }
  return std::nullopt;
}

void Consumer::set_aside(const std::string& name, const std::filesystem::path& claimed) {
  // The unique part keeps entries with the same name from colliding in rejected/.
  const std::filesystem::path target = paths_.rejected / (name + "." + unique_file_name());
  std::error_code error = create_private_directories(paths_.rejected);
  if (!error) {
    std::filesystem::rename(claimed, target, error);
  }
  if (error) {
    unreadable_.insert(name);
    report_error(who_ + ": inbox entry " + shown(name) +
                 " is not a regular file and cannot be moved to rejected/: " + error.message() +
                 "; it stays in claimed/" + claimed.filename().string());
    return;
  }
  report_error(who_ + ": inbox entry " + shown(name) +
               " is not a regular file; moved it to rejected/" + target.filename().string());
}

}  // namespace reference_cli
