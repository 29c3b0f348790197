#include "harness/terminal/terminfo_params.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace harness {
namespace {

// Widths and precisions beyond this have no defined meaning; clamping keeps the output bounded.
constexpr std::uint64_t kMaxFieldSize = 65535;

class ExpansionCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "terminfo expansion"; }

  std::string message(int value) const override {
    if (value >= static_cast<int>(ExpansionError::UnrecognizedFormatOption)) {
      // The byte is shown as the character with that code point, encoded in UTF-8.
      const auto code = static_cast<unsigned>(value) & 0xFFu;
      std::string text = "unrecognized format option ";
      if (code < 0x80) {
        text += static_cast<char>(code);
      } else {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
      }
      return text;
    }
    switch (static_cast<ExpansionError>(value)) {
      case ExpansionError::StackEmpty:
        return "stack is empty";
      case ExpansionError::NonNumberWithS:
        return "non-number on stack with %s";
      case ExpansionError::NonStrWithL:
        return "a non-str was used with %l";
      case ExpansionError::BadParamNumber:
        return "bad param number";
      case ExpansionError::BadVariableNameP:
        return "bad variable name in %P";
      case ExpansionError::BadVariableNameG:
        return "bad variable name in %g";
      case ExpansionError::MalformedCharConstant:
        return "malformed character constant";
      case ExpansionError::IntConstantTooLarge:
        return "int constant too large";
      case ExpansionError::BadIntConstant:
        return "bad int constant";
      case ExpansionError::FormatWidthOverflow:
        return "format width overflow";
      case ExpansionError::FormatPrecisionOverflow:
        return "format precision overflow";
      case ExpansionError::InvalidFormatSpecifier:
        return "invalid format specifier";
      case ExpansionError::UnrecognizedFormatOption:
        break;
    }
    return "unknown expansion error";
  }

  std::error_condition default_error_condition(int) const noexcept override {
    return std::errc::invalid_argument;
  }
};

struct FormatFlags {
  bool alternate = false;  // '#'
  bool left = false;       // '-'
  bool sign = false;       // '+'
  bool space = false;      // ' '
  std::uint64_t width = 0;
  std::uint64_t precision = 0;
};

enum class FormatPhase { Flags, Width, Precision };

std::string zero_fill(std::string digits, std::uint64_t min_length) {
  if (digits.size() < min_length) {
    digits.insert(0, static_cast<std::size_t>(min_length - digits.size()), '0');
  }
  return digits;
}

std::string to_base(std::uint32_t value, unsigned base, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % base]);
    value /= base;
  } while (value != 0);
  return text;
}

// Formats one popped value; `conversion` is d, o, x or X.
std::string format_number(std::int32_t value, char conversion, const FormatFlags& flags) {
  const std::uint64_t precision = std::min(flags.precision, kMaxFieldSize);
  const std::uint64_t width = std::min(flags.width, kMaxFieldSize);
  std::string text;
  if (conversion == 'd') {
    const bool negative = value < 0;
    const std::uint32_t magnitude =
        negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    const std::string digits = to_base(magnitude, 10, false);
    if (flags.sign) {
      // With '+' the sign counts in the precision.
      const std::uint64_t fill = precision > 0 ? precision - 1 : 0;
      text = (negative ? "-" : "+") + zero_fill(digits, fill);
    } else {
      text = zero_fill(digits, precision);
      if (negative) {
        text.insert(0, 1, '-');
      } else if (flags.space) {
        text.insert(0, 1, ' ');
      }
    }
  } else if (conversion == 'o') {
    // Octal and hexadecimal show the value's 32-bit two's complement form.
    std::string digits = to_base(static_cast<std::uint32_t>(value), 8, false);
    if (flags.alternate) {
      digits.insert(0, 1, '0');
    }
    text = zero_fill(digits, precision);
  } else {
    const bool upper = conversion == 'X';
    text = zero_fill(to_base(static_cast<std::uint32_t>(value), 16, upper), precision);
    if (flags.alternate && value != 0) {
      text.insert(0, upper ? "0X" : "0x");
    }
  }
  if (text.size() < width) {
    const auto pad = static_cast<std::size_t>(width - text.size());
    if (flags.left) {
      text.append(pad, ' ');
    } else {
      text.insert(0, pad, ' ');
    }
  }
  return text;
}

bool is_conversion(char c) {
  return c == 'd' || c == 'o' || c == 'x' || c == 'X' || c == 's';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Appends a decimal digit; false when the result would not fit in 64 bits.
bool append_digit(std::uint64_t& number, char digit) {
  const auto d = static_cast<std::uint64_t>(digit - '0');
  if (number > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
    return false;
  }
  number = number * 10 + d;
  return true;
}

std::int32_t wrapping(std::int64_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// Division and remainder by zero give 0; the most negative value divided by -1 wraps to itself.
std::int32_t divide(std::int32_t x, std::int32_t y) {
  if (y == 0) {
    return 0;
  }
  return wrapping(static_cast<std::int64_t>(x) / y);
}

std::int32_t remainder(std::int32_t x, std::int32_t y) {
  if (y == 0) {
    return 0;
  }
  return wrapping(static_cast<std::int64_t>(x) % y);
}

// Expands one string. A handler per family of operators reads what follows its operator from
// the cursor; a string that ends inside an operator leaves the cursor at the end, and the
// expansion ends there with the output so far.
class Expander {
 public:
  Expander(std::string_view text, std::span<const std::int32_t> params) : text_(text) {
    for (std::size_t i = 0; i < params.size() && i < params_.size(); ++i) {
      params_[i] = params[i];
    }
  }

  Result<std::string> run() {
    while (!at_end()) {
      const char c = next();
      if (c != '%') {
        out_ += c;
        continue;
      }
      if (at_end()) {
        break;
      }
      if (const std::error_code error = apply(next())) {
        return error;
      }
    }
    return std::move(out_);
  }

 private:
  // Hands the operator after a '%' to the handler of its family.
  std::error_code apply(char op) {
    switch (op) {
      case '%':
      case 'c':
      case 'd':
      case 'o':
      case 'x':
      case 'X':
      case 's':
        return output(op);
      case ':':
      case '#':
      case ' ':
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return formatted_output(op);
      case 'p':
      case 'i':
      case 'P':
      case 'g':
        return parameter_or_variable(op);
      case '\'':
      case '{':
        return constant(op);
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '>':
      case '<':
      case 'A':
      case 'O':
        return binary(op);
      case '!':
      case '~':
      case 'l':
        return unary(op);
      case '?':
      case ';':
      case 't':
      case 'e':
        return conditional(op);
      default:
        return unrecognized_format_option(static_cast<unsigned char>(op));
    }
  }

  // %% writes '%'; %c writes the popped value as one byte (0 as 0x80); %d %o %x %X %s format the
  // popped value without flags.
  std::error_code output(char op) {
    if (op == '%') {
      out_ += '%';
      return {};
    }
    if (op == 'c') {
      auto value = pop();
      if (!value) {
        return value.error();
      }
      out_ += *value == 0 ? static_cast<char>(0x80) : static_cast<char>(*value & 0xFF);
      return {};
    }
    return pop_and_format(op, FormatFlags{});
  }

  // A printf-style pattern up to its conversion; `first` opened it. ':' only opens it; flags come
  // before the width, and nothing but digits after the width's or the precision's first digit.
  std::error_code formatted_output(char first) {
    FormatFlags flags;
    FormatPhase phase = FormatPhase::Flags;
    if (first == '#') {
      flags.alternate = true;
    } else if (first == ' ') {
      flags.space = true;
    } else if (first == '.') {
      phase = FormatPhase::Precision;
    } else if (is_digit(first)) {
      flags.width = static_cast<std::uint64_t>(first - '0');
      phase = FormatPhase::Width;
    }
    while (!at_end()) {
      const char f = next();
      if (is_conversion(f)) {
        return pop_and_format(f, flags);
      }
      if (phase == FormatPhase::Flags && f == '#') {
        flags.alternate = true;
      } else if (phase == FormatPhase::Flags && f == ' ') {
        flags.space = true;
      } else if (phase == FormatPhase::Flags && f == '-') {
        flags.left = true;
      } else if (phase == FormatPhase::Flags && f == '+') {
        flags.sign = true;
      } else if (phase != FormatPhase::Precision && f == '.') {
        phase = FormatPhase::Precision;
      } else if (phase != FormatPhase::Precision && is_digit(f)) {
        phase = FormatPhase::Width;
        if (!append_digit(flags.width, f)) {
          return make_error_code(ExpansionError::FormatWidthOverflow);
        }
      } else if (phase == FormatPhase::Precision && is_digit(f)) {
        if (!append_digit(flags.precision, f)) {
          return make_error_code(ExpansionError::FormatPrecisionOverflow);
        }
      } else {
        return make_error_code(ExpansionError::InvalidFormatSpecifier);
      }
    }
    return {};
  }

  // %p1..%p9 push a parameter; %i adds 1 to the first two. %P pops into a variable and %g pushes
  // from one: a..z are dynamic, A..Z static.
  std::error_code parameter_or_variable(char op) {
    if (op == 'i') {
      params_[0] = wrapping(static_cast<std::int64_t>(params_[0]) + 1);
      params_[1] = wrapping(static_cast<std::int64_t>(params_[1]) + 1);
      return {};
    }
    if (at_end()) {
      return {};
    }
    const char name = next();
    if (op == 'p') {
      if (name < '1' || name > '9') {
        return make_error_code(ExpansionError::BadParamNumber);
      }
      stack_.push_back(params_[static_cast<std::size_t>(name - '1')]);
      return {};
    }
    std::int32_t* variable = nullptr;
    if (name >= 'a' && name <= 'z') {
      variable = &dynamic_[static_cast<std::size_t>(name - 'a')];
    } else if (name >= 'A' && name <= 'Z') {
      variable = &static_[static_cast<std::size_t>(name - 'A')];
    } else {
      return make_error_code(op == 'P' ? ExpansionError::BadVariableNameP
                                       : ExpansionError::BadVariableNameG);
    }
    if (op == 'g') {
      stack_.push_back(*variable);
      return {};
    }
    auto value = pop();
    if (!value) {
      return value.error();
    }
    *variable = *value;
    return {};
  }

  // %'c' pushes the byte's code, %{n} the decimal number n.
  std::error_code constant(char op) {
    if (op == '\'') {
      if (at_end()) {
        return {};
      }
      const auto code = static_cast<unsigned char>(next());
      if (at_end()) {
        return {};
      }
      if (next() != '\'') {
        return make_error_code(ExpansionError::MalformedCharConstant);
      }
      stack_.push_back(code);
      return {};
    }
    std::int32_t number = 0;
    while (!at_end()) {
      const char d = next();
      if (d == '}') {
        stack_.push_back(number);
        return {};
      }
      if (!is_digit(d)) {
        return make_error_code(ExpansionError::BadIntConstant);
      }
      const std::int64_t more = static_cast<std::int64_t>(number) * 10 + (d - '0');
      if (more > std::numeric_limits<std::int32_t>::max()) {
        return make_error_code(ExpansionError::IntConstantTooLarge);
      }
      number = static_cast<std::int32_t>(more);
    }
    return {};
  }

  // Pops y, then x, and pushes x op y; comparisons and the logical %A %O push 1 or 0.
  std::error_code binary(char op) {
    auto y = pop();
    if (!y) {
      return y.error();
    }
    auto x = pop();
    if (!x) {
      return x.error();
    }
    const std::int64_t a = *x;
    const std::int64_t b = *y;
    std::int32_t result = 0;
    switch (op) {
      case '+':
        result = wrapping(a + b);
        break;
      case '-':
        result = wrapping(a - b);
        break;
      case '*':
        result = wrapping(a * b);
        break;
      case '/':
        result = divide(*x, *y);
        break;
      case 'm':
        result = remainder(*x, *y);
        break;
      case '&':
        result = *x & *y;
        break;
      case '|':
        result = *x | *y;
        break;
      case '^':
        result = *x ^ *y;
        break;
      case '=':
        result = a == b;
        break;
      case '>':
        result = a > b;
        break;
      case '<':
        result = a < b;
        break;
      case 'A':
        result = a > 0 && b > 0;
        break;
      case 'O':
        result = a > 0 || b > 0;
        break;
      default:
        break;
    }
    stack_.push_back(result);
    return {};
  }

  // Pops x: %! pushes 1 when x is not positive, else 0; %~ pushes its complement. %l, a string's
  // length, always fails, since the stack holds only numbers.
  std::error_code unary(char op) {
    auto value = pop();
    if (!value) {
      return value.error();
    }
    if (op == 'l') {
      return make_error_code(ExpansionError::NonStrWithL);
    }
    stack_.push_back(op == '!' ? (*value <= 0 ? 1 : 0) : ~*value);
    return {};
  }

  // %? and %; only mark a conditional. %t pops the condition and, when it is 0, skips to the
  // matching %e or %;. %e, reached at the end of a taken branch, skips to the matching %;.
  std::error_code conditional(char op) {
    if (op == 't') {
      auto value = pop();
      if (!value) {
        return value.error();
      }
      if (*value == 0) {
        skip(/*to_else=*/true);
      }
    } else if (op == 'e') {
      skip(/*to_else=*/false);
    }
    return {};
  }

  // Moves the cursor past the matching %e (when `to_else`) or %; of the current %?, counting
  // nested %? ... %;.
  void skip(bool to_else) {
    int depth = 0;
    while (!at_end()) {
      if (next() != '%') {
        continue;
      }
      if (at_end()) {
        return;
      }
      const char c = next();
      if (c == '?') {
        ++depth;
      } else if (c == ';') {
        if (depth == 0) {
          return;
        }
        --depth;
      } else if (c == 'e' && to_else && depth == 0) {
        return;
      }
    }
  }

  Result<std::int32_t> pop() {
    if (stack_.empty()) {
      return make_error_code(ExpansionError::StackEmpty);
    }
    const std::int32_t value = stack_.back();
    stack_.pop_back();
    return value;
  }

  std::error_code pop_and_format(char conversion, const FormatFlags& flags) {
    auto value = pop();
    if (!value) {
      return value.error();
    }
    if (conversion == 's') {
      return make_error_code(ExpansionError::NonNumberWithS);
    }
    out_ += format_number(*value, conversion, flags);
    return {};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char next() { return text_[pos_++]; }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::array<std::int32_t, 9> params_{};
  std::array<std::int32_t, 26> dynamic_{};
  std::array<std::int32_t, 26> static_{};
  std::vector<std::int32_t> stack_;
  std::string out_;
};

}  // namespace

const std::error_category& expansion_category() {
  static const ExpansionCategory category;
  return category;
}

std::error_code make_error_code(ExpansionError error) {
  return {static_cast<int>(error), expansion_category()};
}

std::error_code unrecognized_format_option(unsigned char option) {
  return {static_cast<int>(ExpansionError::UnrecognizedFormatOption) + option,
          expansion_category()};
}

Result<std::string> expand_parameters(std::string_view capability,
                                      std::span<const std::int32_t> params) {
  return Expander(capability, params).run();
}

}  // namespace harness
