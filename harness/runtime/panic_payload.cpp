/*
 * Finds out what a caught exception was by rethrowing it inside the caller's catch block and
 * matching its type. A TestFailure yields its message, anything else just a type name, to which
 * report_foreign_exception adds what() when there is one. With no exception being handled, the
 * bare throw would call std::terminate.
 */
#include "harness/runtime/panic_payload.h"

#ifndef _MSC_VER
#include <cxxabi.h>
#endif

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "harness/runtime/failure.h"

namespace harness {
namespace {

std::string readable_type_name(const std::type_info& type) {
#ifdef _MSC_VER
  // MSVC's names are readable already; MinGW's follow the Itanium ABI like GCC's and Clang's.
  return type.name();
#else
  int status = 0;
  // The demangled name is allocated with malloc, hence std::free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
#endif
}

}  // namespace

PanicPayload current_panic_payload() {
  try {
    throw;
  } catch (const TestFailure& failure) {
    return {failure.message(), "harness::TestFailure"};
  } catch (const std::exception& error) {
    // typeid on the reference gives the dynamic type, not std::exception.
    return {std::nullopt, readable_type_name(typeid(error))};
  } catch (...) {
#ifdef _MSC_VER
    return {std::nullopt, "unknown"};
#else
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {std::nullopt, type != nullptr ? readable_type_name(*type) : "unknown"};
#endif
  }
}

void report_foreign_exception(const PanicPayload& payload) {
  std::string message = "uncaught exception of type `" + payload.type_name + "`";
  try {
    throw;
  } catch (const std::exception& error) {
    message += ": ";
    message += error.what();
  } catch (...) {
  }
  report_failure(message, {"<unknown>", 0, 0});
}

}  // namespace harness
