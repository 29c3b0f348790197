#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include "harness/base/result.h"

namespace harness {

// Why a parameterized string could not be expanded. The error code's message is the text shown.
enum class ExpansionError {
  StackEmpty = 1,
  NonNumberWithS,
  NonStrWithL,
  BadParamNumber,
  BadVariableNameP,
  BadVariableNameG,
  MalformedCharConstant,
  IntConstantTooLarge,
  BadIntConstant,
  FormatWidthOverflow,
  FormatPrecisionOverflow,
  InvalidFormatSpecifier,
  // The offending byte is added to this value; see unrecognized_format_option.
  UnrecognizedFormatOption = 0x100,
};

// Category of expansion errors; they compare equal to std::errc::invalid_argument (invalid data).
const std::error_category& expansion_category();
std::error_code make_error_code(ExpansionError error);
// "unrecognized format option {}" naming `option`.
std::error_code unrecognized_format_option(unsigned char option);

// Expands a terminfo parameterized string with up to nine parameters (missing ones are 0; extra
// ones are ignored). Returns the bytes to write, or the expansion error.
Result<std::string> expand_parameters(std::string_view capability,
                                      std::span<const std::int32_t> params = {});

}  // namespace harness

template <>
struct std::is_error_code_enum<harness::ExpansionError> : std::true_type {};
