// Every routine that can fail returns a value or its failure instead of
// throwing. `Outcome` is that pair for any failure type; the core's failure
// is an Error, a kind and a text, and for a limit the bound and what was
// asked (`Result`, and `Status` for a step that
// gives nothing), the binding's a Node-API status beside them (`Expected`, in
// status_error.h). The core's texts come from its catalogue in texts.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quickgif {

// What a caller does about a failure: a server answers a damaged upload
// (kCorrupt) otherwise than one over its limits (kLimit) or its own lack of
// memory (kMemory). JavaScript sees the kind as the error's `kind`, by
// kind_name.
enum class ErrorKind : std::uint8_t {
  kCorrupt,   // the bytes are not a valid GIF: damaged, cut short, another format
  kLimit,     // over maxPixels or what the host can hold (maxFrames only keeps the first frames)
  kMemory,    // memory could not be had
  kArgument,  // a value the caller passed (or stored in a record) is not one that is taken
  kIo,        // a file could not be opened or read
  kAborted,   // the caller's AbortSignal ended the work
};

inline constexpr std::string_view kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::kCorrupt: return "corrupt";
    case ErrorKind::kLimit: return "limit";
    case ErrorKind::kMemory: return "memory";
    case ErrorKind::kArgument: return "argument";
    case ErrorKind::kIo: return "io";
    case ErrorKind::kAborted: return "aborted";
  }
  return "corrupt";
}

struct Error {
  Error() = default;
  Error(ErrorKind failure_kind, std::string failure_text) noexcept
      : kind(failure_kind), text(std::move(failure_text)) {}

  ErrorKind kind = ErrorKind::kCorrupt;
  std::string text;
  // A refusal of a limit (kLimit) says which bound it met and what was asked
  // of it, so that callers read numbers instead of the text: maxPixels and
  // the pixels of the images counted so far. Unset for other failures.
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> asked;
};

// A step that gives nothing on success.
using Status = std::optional<Error>;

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
  ErrorKind kind() const noexcept { return this->failure().kind; }
};

}  // namespace quickgif
