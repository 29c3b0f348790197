#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "harness/platform/output_stream.h"
#include "harness/platform/write_posix.h"

namespace harness {
namespace {

class StdoutStream final : public OutputStream {
 public:
  std::error_code write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      const std::size_t chunk = std::min<std::size_t>(bytes.size(), SSIZE_MAX);
      // A closed reader is an output error that the run reports, not a SIGPIPE that ends it.
      const ssize_t written = write_without_sigpipe(STDOUT_FILENO, bytes.data(), chunk);
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        return {errno, std::generic_category()};
      }
      if (written == 0) {
        return std::make_error_code(std::errc::io_error);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

  std::error_code flush() override { return {}; }
};

}  // namespace

std::unique_ptr<OutputStream> open_stdout_stream() {
  return std::make_unique<StdoutStream>();
}

}  // namespace harness
