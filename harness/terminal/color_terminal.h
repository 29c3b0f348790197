#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <system_error>

#include "harness/base/result.h"
#include "harness/platform/console.h"
#include "harness/platform/environment.h"
#include "harness/platform/output_stream.h"
#include "harness/terminal/terminfo.h"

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

// Writes the control sequences of a terminal description, without their delay marks ("$<2>").
// Its colour count is the number "colors" when the description has both "setaf" and "setab",
// else 0.
class DescribedTerminal final : public ColorTerminal {
 public:
  DescribedTerminal(std::unique_ptr<OutputStream> out, TerminalDescription description);

  [[nodiscard]] std::error_code write_all(std::string_view bytes) override;
  [[nodiscard]] std::error_code flush() override;
  // Bright colours the terminal lacks fall back to their normal forms. An expansion error is
  // returned as an error of the expansion category.
  [[nodiscard]] Result<bool> set_foreground(std::uint32_t color) override;
  [[nodiscard]] Result<bool> reset_colors() override;

  const TerminalDescription& description() const { return description_; }
  std::uint32_t color_count() const { return color_count_; }

 private:
  std::unique_ptr<OutputStream> out_;
  TerminalDescription description_;
  std::uint32_t color_count_;
};

// Sets the text attributes of the Windows console. The defaults are read once, on construction,
// from the console (white on black when it has none); colour changes always report a change.
class ConsoleTerminal final : public ColorTerminal {
 public:
  ConsoleTerminal(std::unique_ptr<OutputStream> out, std::unique_ptr<Console> console);

  [[nodiscard]] std::error_code write_all(std::string_view bytes) override;
  [[nodiscard]] std::error_code flush() override;
  [[nodiscard]] Result<bool> set_foreground(std::uint32_t color) override;
  [[nodiscard]] Result<bool> reset_colors() override;

 private:
  void apply();

  std::unique_ptr<OutputStream> out_;
  std::unique_ptr<Console> console_;
  std::uint32_t default_foreground_;
  std::uint32_t default_background_;
  std::uint32_t foreground_;
  std::uint32_t background_;
};

// The description used under mintty when TERM names no description: "cygwin", 8 colours.
TerminalDescription fallback_description();

// Chooses the terminal as open_stdout_terminal does, from `env`, writing to `out`; `console` is
// used only when no description is found.
std::unique_ptr<ColorTerminal> open_terminal(const Environment& env,
                                             std::unique_ptr<OutputStream> out,
                                             std::unique_ptr<Console> console);

// A terminal description read from the environment, else the console; never fails.
std::unique_ptr<ColorTerminal> open_stdout_terminal();

// The same, writing to `out` (a stream that ends on standard output).
std::unique_ptr<ColorTerminal> open_stdout_terminal(std::unique_ptr<OutputStream> out);

}  // namespace harness
