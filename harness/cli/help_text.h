#pragma once

#include <span>
#include <string>
#include <string_view>

namespace harness {

enum class OptionKind {
  Flag,   // no argument, at most once
  Value,  // one argument, at most once
  List,   // one argument, any number of times
};

// One option of the command line. Names are given without dashes; an empty name is absent.
struct OptionSpec {
  std::string_view short_name;
  std::string_view long_name;
  std::string_view hint;
  OptionKind kind = OptionKind::Flag;
  // Lines separated by line feeds; runs of blanks within a line collapse in the help text.
  std::string_view description;
  bool hidden = false;
};

// Every option in help order, the hidden ones last. The order is also the order in which
// repeated options are reported.
std::span<const OptionSpec> command_line_options();

// One option's row of the help text, without a final line feed. `short_column` leaves room
// for a short name when the option has none, so the long names line up.
std::string help_row(const OptionSpec& option, bool short_column);

// The whole help text for a program path as the user wrote it, ending with a line feed.
std::string help_text(std::string_view program);

}  // namespace harness
