#pragma once

#include <string>
#include <utility>
#include <variant>

namespace harness {

// Why there is no value, in words for a person; what an Expected holds in its place.
struct Unexpected {
  std::string message;
};

// A value, or the message that says why there is none. Used where a failure is told to a person
// (a usage error, a file that is not what it should be) rather than acted on by code, which
// Result's error codes serve.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Unexpected failure) : state_(std::in_place_index<1>, std::move(failure.message)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The message; empty when a value is held.
  std::string message() const { return has_value() ? std::string() : std::get<1>(state_); }

 private:
  std::variant<T, std::string> state_;
};

// Success, or the message that says what went wrong.
template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Unexpected failure) : message_(std::move(failure.message)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }

  // The message; empty on success.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
  bool failed_ = false;
};

}  // namespace harness
