/*
 * Reads and sets the text colours through the standard output handle fetched when the object is
 * built; the terminal check fetches the handle afresh on each call.
 */
#include <windows.h>

#include "harness/platform/console.h"

namespace harness {
namespace {

class WindowsConsole final : public Console {
 public:
  WindowsConsole() : handle_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

  std::optional<std::uint16_t> text_attributes() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handle_, &info)) {
      return std::nullopt;
    }
    return static_cast<std::uint16_t>(info.wAttributes);
  }

  void set_text_attributes(std::uint16_t attributes) override {
    // Without a console this fails, and colour requests simply have no effect.
    SetConsoleTextAttribute(handle_, attributes);
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<Console> open_stdout_console() {
  return std::make_unique<WindowsConsole>();
}

bool stdout_is_terminal() {
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console handle, so a pipe or a file gives false; the mode
  // itself is not used.
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace harness
