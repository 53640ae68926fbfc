// Every routine that can fail returns a value or its failure instead of
// throwing. `Outcome` is that pair for any failure type; the core's failure
// is a plain error text (`Result`), the binding's a Node-API status and
// message (`Expected`, in status_error.h).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quickgif {

struct Error {
  std::string text;
};

template <class T, class Failure>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) noexcept(std::is_nothrow_move_constructible_v<T>)  // NOLINT(google-explicit-constructor)
      : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(Failure failure) noexcept(std::is_nothrow_move_constructible_v<Failure>)  // NOLINT(google-explicit-constructor)
      : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Only valid when ok().
  T& value() noexcept { return *std::get_if<0>(&state_); }
  const T& value() const noexcept { return *std::get_if<0>(&state_); }
  T& operator*() noexcept { return value(); }
  T* operator->() noexcept { return &value(); }
  const T* operator->() const noexcept { return &value(); }

  // Only valid when !ok().
  Failure& failure() noexcept { return *std::get_if<1>(&state_); }
  const Failure& failure() const noexcept { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, Failure> state_;
};

// The core's: error() is the text itself.
template <class T>
class [[nodiscard]] Result : public Outcome<T, Error> {
 public:
  using Outcome<T, Error>::Outcome;
  // Only valid when !ok().
  const std::string& error() const noexcept { return this->failure().text; }
};

}  // namespace quickgif
