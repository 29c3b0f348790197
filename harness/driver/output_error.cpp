/*
 * Formats an error code as the line printed when output fails. The code is mapped to a kind name
 * first, and its category then decides between two layouts: one with the number for system errors,
 * and one without it for others.
 */
#include "harness/driver/output_error.h"

#include <utility>

#include "harness/base/text.h"

namespace harness {
// The returned view refers to a string literal, so it stays valid for the life of the program.
std::string_view io_error_kind_name(std::error_code error) {
  // Conditions may share a name: EPERM and EACCES both give PermissionDenied. EAGAIN and
  // EWOULDBLOCK are one value on Linux, where the second WouldBlock entry is never reached.
  static constexpr std::pair<std::errc, std::string_view> kKinds[] = {
      {std::errc::no_such_file_or_directory, "NotFound"},
      {std::errc::permission_denied, "PermissionDenied"},
      {std::errc::operation_not_permitted, "PermissionDenied"},
      {std::errc::connection_refused, "ConnectionRefused"},
      {std::errc::connection_reset, "ConnectionReset"},
      {std::errc::connection_aborted, "ConnectionAborted"},
      {std::errc::not_connected, "NotConnected"},
      {std::errc::address_in_use, "AddrInUse"},
      {std::errc::address_not_available, "AddrNotAvailable"},
      {std::errc::broken_pipe, "BrokenPipe"},
      {std::errc::file_exists, "AlreadyExists"},
      {std::errc::resource_unavailable_try_again, "WouldBlock"},
      {std::errc::operation_would_block, "WouldBlock"},
      {std::errc::invalid_argument, "InvalidInput"},
      {std::errc::timed_out, "TimedOut"},
      {std::errc::interrupted, "Interrupted"},
      {std::errc::function_not_supported, "Unsupported"},
      {std::errc::not_enough_memory, "OutOfMemory"},
      {std::errc::no_space_on_device, "StorageFull"},
      {std::errc::file_too_large, "FileTooLarge"},
      {std::errc::read_only_file_system, "ReadOnlyFilesystem"},
      {std::errc::is_a_directory, "IsADirectory"},
      {std::errc::not_a_directory, "NotADirectory"},
      {std::errc::directory_not_empty, "DirectoryNotEmpty"},
      {std::errc::device_or_resource_busy, "ResourceBusy"},
      {std::errc::invalid_seek, "NotSeekable"},
      {std::errc::filename_too_long, "InvalidFilename"},
      {std::errc::too_many_links, "TooManyLinks"},
      {std::errc::cross_device_link, "CrossesDevices"},
      {std::errc::resource_deadlock_would_occur, "Deadlock"},
      {std::errc::argument_list_too_long, "ArgumentListTooLong"},
      {std::errc::network_down, "NetworkDown"},
      {std::errc::network_unreachable, "NetworkUnreachable"},
      {std::errc::host_unreachable, "HostUnreachable"},
      {std::errc::text_file_busy, "ExecutableFileBusy"},
      {std::errc::operation_in_progress, "InProgress"},
      {std::errc::too_many_symbolic_link_levels, "FilesystemLoop"},
  };
  for (const auto& [condition, name] : kKinds) {
    // Comparing with a std::errc asks the error's category, so a native system code matches its
    // portable condition even where the numbers differ.
    if (error == condition) {
      return name;
    }
  }
  return "Uncategorized";
}

std::string io_error_debug_text(std::error_code error) {
  // Codes made from std::errc have the generic category, so on Linux a broken pipe gives code 32
  // and kind BrokenPipe in the first layout.
  const bool from_system =
      error.category() == std::system_category() || error.category() == std::generic_category();
  if (from_system) {
    return "Os { code: " + std::to_string(error.value()) +
           ", kind: " + std::string(io_error_kind_name(error)) +
           ", message: " + quote_text(error.message(), QuoteEscapes::Controls) + " }";
  }
  std::string_view kind = io_error_kind_name(error);
  // Only this layout renames the fallback; an unmatched system error keeps "Uncategorized".
  if (kind == "Uncategorized") {
    kind = "Other";
  }
  return "Custom { kind: " + std::string(kind) +
         ", error: " + quote_text(error.message(), QuoteEscapes::Controls) + " }";
}

std::string io_error_line(std::error_code error) {
  return "error: io error when listing tests: " + io_error_debug_text(error) + "\n";
}

}  // namespace harness
