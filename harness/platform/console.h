#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace harness {

// The console calls made on the standard output handle, behind an interface so that the colour
// logic can be tested with a fake. Used by the thread that writes the report.
class Console {
 public:
  virtual ~Console() = default;

  // The current text attribute word of the screen buffer; nullopt when standard output is not a
  // console (the screen-buffer information cannot be read).
  virtual std::optional<std::uint16_t> text_attributes() = 0;
  // Sets the text attribute word; a failure has no visible effect.
  virtual void set_text_attributes(std::uint16_t attributes) = 0;
};

// The console of the process's standard output. Where there is none, reading the attributes
// fails and setting them has no effect.
std::unique_ptr<Console> open_stdout_console();

// Whether standard output is a console (a terminal).
bool stdout_is_terminal();

}  // namespace harness
