// The core's one failure value is a plain error text; every routine that can
// fail returns a Result instead of throwing.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quickgif {

struct Error {
  std::string text;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only valid when ok().
  T& value() noexcept { return *std::get_if<0>(&state_); }
  const T& value() const noexcept { return *std::get_if<0>(&state_); }
  T& operator*() noexcept { return value(); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }

  // Only valid when !ok().
  const std::string& error() const noexcept { return std::get_if<1>(&state_)->text; }

 private:
  std::variant<T, Error> state_;
};

}  // namespace quickgif
