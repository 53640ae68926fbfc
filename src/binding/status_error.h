// The one error value of the JavaScript interface, and the one way it is
// thrown. Every failing step of a callback yields a StatusError; the callback
// hands it to throw_status_error once and returns no value.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quickgif/result.h"

namespace quickgif::binding {

// Recorded in place of any status that the named table does not cover.
inline constexpr int kUnknownStatus = 1024;

// The `code` that a thrown error carries for `status`: "InvalidArg",
// "GenericFailure", ..., "Unknown" for kUnknownStatus.
std::string_view status_name(int status) noexcept;

class StatusError {
 public:
  StatusError(napi_status status, std::string message) noexcept;
  // An exception caught while calling back into JavaScript: throwing the
  // error rethrows `exception` itself. The value is held as a handle, not a
  // reference, so that thrown primitives come back too; an error never
  // outlives the callback that made it, and so neither does the handle.
  static StatusError holding(napi_value exception, std::string message) noexcept;

  int status() const noexcept { return status_; }
  const std::string& message() const noexcept { return message_; }
  napi_value held() const noexcept { return held_; }
  void append(std::string_view text) { message_.append(text); }

 private:
  int status_;  // 0..22, or kUnknownStatus
  std::string message_;
  napi_value held_ = nullptr;
};

// Either a value or the StatusError of the step that failed.
template <class T>
class [[nodiscard]] Expected : public Outcome<T, StatusError> {
 public:
  using Outcome<T, StatusError>::Outcome;
  // Only valid when !ok().
  StatusError& error() noexcept { return this->failure(); }
};

// A step that gives nothing on success.
using Failure = std::optional<StatusError>;

// Nothing for napi_ok; otherwise a StatusError with that status and message.
inline Failure check(napi_status status, std::string_view message) {
  if (status == napi_ok) return std::nullopt;
  return StatusError(status, std::string(message));
}

// Throws `error` into JavaScript, unless an exception is already pending, in
// which case that one is rethrown and `error` is discarded. Returns the null
// result that a failed callback gives back.
napi_value throw_status_error(napi_env env, StatusError error) noexcept;

}  // namespace quickgif::binding
