/*
 * Writes bytes straight to the standard output handle with WriteFile, looping until all are
 * accepted or a call fails.
 */
#include <windows.h>

#include <algorithm>

#include "harness/platform/output_stream.h"

namespace harness {
namespace {

class StdoutStream final : public OutputStream {
 public:
  StdoutStream() : handle_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

  std::error_code write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // WriteFile takes a 32-bit count, so large input goes in pieces of at most 1 GiB: 3 GiB
      // needs at least three calls.
      const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
        return {static_cast<int>(GetLastError()), std::system_category()};
      }
      // A success that wrote nothing would otherwise repeat the loop on the same bytes without
      // end.
      if (written == 0) {
        return std::make_error_code(std::errc::io_error);
      }
      bytes.remove_prefix(written);
    }
    return {};
  }

  std::error_code flush() override {
    // Console handles have no buffer to flush, and FlushFileBuffers would fail on them.
    return {};
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<OutputStream> open_stdout_stream() {
  return std::make_unique<StdoutStream>();
}

}  // namespace harness
