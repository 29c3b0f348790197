#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "harness/result.h"

namespace harness {

// Standard output with colour operations. Bytes pass through unchanged; only set_foreground and
// reset_colors ever produce control sequences or console attribute changes. Used by one thread.
class ColorTerminal {
 public:
  virtual ~ColorTerminal() = default;

  // Writes all of `bytes`, or returns the error that stopped it.
  [[nodiscard]] virtual std::error_code write_all(std::string_view bytes) = 0;
  [[nodiscard]] virtual std::error_code flush() = 0;
  // Colour numbers: 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan, 7 white, and
  // 8 to 15 their bright forms. Returns whether a change was made.
  [[nodiscard]] virtual Result<bool> set_foreground(std::uint32_t color) = 0;
  [[nodiscard]] virtual Result<bool> reset_colors() = 0;
};

// A terminal description read from the environment, else the console; never fails.
std::unique_ptr<ColorTerminal> open_stdout_terminal();

// Whether standard output is a console (a terminal).
bool stdout_is_console();

}  // namespace harness
