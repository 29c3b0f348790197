/*
 * Colours output either with escape sequences taken from a terminal description or through console
 * attributes. open_terminal picks the first when TERM leads to a readable description or the
 * fallback applies, otherwise the second. Both take the same colour numbers, 0 to 7 and 8 to 15
 * for the bright ones. DescribedTerminal sends its sequences through the text's own stream, while
 * ConsoleTerminal changes the console beside the stream and so has to flush first.
 */
#include "harness/terminal/color_terminal.h"

#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "harness/base/text.h"
#include "harness/terminal/terminfo_params.h"

namespace harness {
namespace {

constexpr std::uint32_t kWhite = 7;
constexpr std::uint32_t kBlack = 0;
constexpr std::uint16_t kIntensity = 0x8;

// Console colour bits by colour number mod 8; the console orders red, green and blue differently.
constexpr std::array<std::uint16_t, 8> kConsoleBits = {0x0, 0x4, 0x2, 0x6, 0x1, 0x5, 0x3, 0x7};

// Colour 9, for example: 9 % 8 = 1 selects 0x4, and the intensity bit makes it 0xC.
std::uint16_t console_bits(std::uint32_t color) {
  std::uint16_t bits = kConsoleBits[color % 8];
  if (color >= 8) {
    bits |= kIntensity;
  }
  return bits;
}

// The inverse of console_bits for 0 to 15: 0xC has the low bits 0x4, found at index 1, and
// intensity turns 1 into 9. The table holds each three-bit pattern once, so the search finds
// exactly one match.
std::uint32_t console_color(std::uint16_t nibble) {
  std::uint32_t color = 0;
  for (std::uint32_t i = 0; i < kConsoleBits.size(); ++i) {
    if (kConsoleBits[i] == (nibble & 0x7)) {
      color = i;
    }
  }
  return (nibble & kIntensity) != 0 ? color + 8 : color;
}

// A count of 0 makes set_foreground return false for every colour.
std::uint32_t color_count_of(const TerminalDescription& description) {
  if (!description.strings.contains("setaf") || !description.strings.contains("setab")) {
    return 0;
  }
  const auto colors = description.numbers.find("colors");
  return colors == description.numbers.end() ? 0 : colors->second;
}

// Removes the delay marks ("$<5>", "$<2.5*/>") that terminal descriptions carry for slow
// hardware terminals. They are timing hints for the sender, not bytes for the screen, and
// written literally they would show up as text.
std::string without_delays(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "$<") == 0) {
      std::size_t k = i + 2;
      std::size_t digits = 0;
      bool point = false;
      while (k < text.size() &&
             ((text[k] >= '0' && text[k] <= '9') || (text[k] == '.' && !point))) {
        if (text[k] == '.') {
          point = true;
        } else {
          ++digits;
        }
        ++k;
      }
      while (k < text.size() && (text[k] == '*' || text[k] == '/')) {
        ++k;
      }
      // Only a complete mark with at least one digit is dropped. "$<>" or an unclosed "$<5" is
      // copied through as ordinary text.
      if (digits > 0 && k < text.size() && text[k] == '>') {
        i = k + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

std::optional<std::string> process_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<TerminalDescription> description_from(const Environment& env) {
  const auto term = env("TERM");
  // Without a usable TERM the search ends here, so the MSYSCON check below is not reached either.
  if (!term || !is_valid_utf8(*term)) {
    return std::nullopt;
  }
  if (auto file = find_description_file(*term, env)) {
    // A description that cannot be read counts as not found, and the search goes on.
    if (auto description = read_compiled_description(*file)) {
      return std::move(description).value();
    }
  }
  if (env("MSYSCON") == "mintty.exe") {
    return fallback_description();
  }
  return std::nullopt;
}

}  // namespace

// The colour count is read from the member, as the parameter has been moved from by then;
// description_ must therefore be initialised before color_count_.
DescribedTerminal::DescribedTerminal(std::unique_ptr<OutputStream> out,
                                     TerminalDescription description)
    : out_(std::move(out)),
      description_(std::move(description)),
      color_count_(color_count_of(description_)) {}

std::error_code DescribedTerminal::write_all(std::string_view bytes) {
  return out_->write_all(bytes);
}

std::error_code DescribedTerminal::flush() {
  return out_->flush();
}

Result<bool> DescribedTerminal::set_foreground(std::uint32_t color) {
  // A bright colour beyond the terminal's range becomes its dark counterpart: with 8 colours 12
  // turns into 4, with 16 it stays 12.
  if (color >= 8 && color <= 15 && color >= color_count_) {
    color -= 8;
  }
  const auto setaf = description_.strings.find("setaf");
  if (color >= color_count_ || setaf == description_.strings.end()) {
    return false;
  }
  const std::int32_t param = static_cast<std::int32_t>(color);
  auto sequence = expand_parameters(setaf->second, std::span(&param, 1));
  if (!sequence) {
    return sequence.error();
  }
  if (const auto error = out_->write_all(without_delays(*sequence))) {
    return error;
  }
  return true;
}

Result<bool> DescribedTerminal::reset_colors() {
  // The first capability present decides. If it fails to expand or to be written, that error is
  // returned and the later names are not tried.
  for (const char* name : {"sgr0", "sgr", "op"}) {
    const auto capability = description_.strings.find(name);
    if (capability == description_.strings.end()) {
      continue;
    }
    auto sequence = expand_parameters(capability->second);
    if (!sequence) {
      return sequence.error();
    }
    if (const auto error = out_->write_all(without_delays(*sequence))) {
      return error;
    }
    return true;
  }
  return false;
}

ConsoleTerminal::ConsoleTerminal(std::unique_ptr<OutputStream> out,
                                 std::unique_ptr<Console> console)
    : out_(std::move(out)), console_(std::move(console)) {
  // The low four bits hold the foreground, the next four the background: 0x1F gives foreground 15
  // and background 4. These become the colours that reset_colors restores.
  if (const auto attributes = console_->text_attributes()) {
    default_foreground_ = console_color(*attributes & 0xF);
    default_background_ = console_color((*attributes >> 4) & 0xF);
  } else {
    default_foreground_ = kWhite;
    default_background_ = kBlack;
  }
  foreground_ = default_foreground_;
  background_ = default_background_;
}

std::error_code ConsoleTerminal::write_all(std::string_view bytes) {
  return out_->write_all(bytes);
}

std::error_code ConsoleTerminal::flush() {
  return out_->flush();
}

Result<bool> ConsoleTerminal::set_foreground(std::uint32_t color) {
  foreground_ = color;
  apply();
  return true;
}

Result<bool> ConsoleTerminal::reset_colors() {
  foreground_ = default_foreground_;
  background_ = default_background_;
  apply();
  return true;
}

void ConsoleTerminal::apply() {
  // Text already written must show in the old colours.
  (void)out_->flush();
  // One value carries both colours, so a new foreground has to be sent together with the current
  // background: 9 on 4 gives 0xC | 0x10 = 0x1C.
  const auto attributes =
      static_cast<std::uint16_t>(console_bits(foreground_) | (console_bits(background_) << 4));
  console_->set_text_attributes(attributes);
}

TerminalDescription fallback_description() {
  TerminalDescription description;
  description.names = {"cygwin"};
  // With 8 colours, set_foreground maps 8 to 15 down to 0 to 7.
  description.numbers.emplace("colors", 8);
  description.strings.emplace("sgr0", "\x1b[0m");
  description.strings.emplace("bold", "\x1b[1m");
  // The parameter becomes the second digit, so colour 4 yields the sequence ending in "[34m".
  description.strings.emplace("setaf", "\x1b[3%p1%dm");
  description.strings.emplace("setab", "\x1b[4%p1%dm");
  return description;
}

std::unique_ptr<ColorTerminal> open_terminal(const Environment& env,
                                             std::unique_ptr<OutputStream> out,
                                             std::unique_ptr<Console> console) {
  // A description wins even when a console was passed in; the console is then released unused.
  if (auto description = description_from(env)) {
    return std::make_unique<DescribedTerminal>(std::move(out), std::move(*description));
  }
  return std::make_unique<ConsoleTerminal>(std::move(out), std::move(console));
}

std::unique_ptr<ColorTerminal> open_stdout_terminal() {
  return open_stdout_terminal(open_stdout_stream());
}

// Whatever stream is passed, the console used for attributes is that of standard output.
std::unique_ptr<ColorTerminal> open_stdout_terminal(std::unique_ptr<OutputStream> out) {
  return open_terminal(process_variable, std::move(out), open_stdout_console());
}

}  // namespace harness
