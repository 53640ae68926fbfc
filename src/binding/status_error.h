// The one error value of the JavaScript interface, and the one way it is
// thrown. Every failing step of a callback yields a StatusError; the callback
// hands it to throw_status_error once and returns no value.
#pragma once

#include <node_api.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quickgif/result.h"
#include "quickgif/system.h"
#include "binding_texts.h"

namespace quickgif::binding {

// Every error carries the kind of its failure (ErrorKind), which JavaScript
// sees as the error's `kind`: that of the catalogue's entry (texts.h) when it
// is made from one or from the core's Error; else that of the status, a
// value the caller passed (kArgument) for a status that refuses a value, and
// memory (kMemory) for napi_generic_failure, as the engine fails to make a
// value only when it has no room; kAborted for napi_cancelled.
class StatusError {
 public:
  StatusError(napi_status status, std::string message) noexcept;
  StatusError(napi_status status, std::string message, ErrorKind kind) noexcept
      : StatusError(status, std::move(message)) {
    failure_.error.kind = kind;
  }
  StatusError(napi_status status, const texts::Text& text) : StatusError(status, text.text, text.kind) {}
  StatusError(napi_status status, Error error) noexcept : status_(known_status(status)), failure_{std::move(error)} {}
  // A failure of the core, which JavaScript sees with code "GenericFailure".
  explicit StatusError(Error error) noexcept : StatusError(napi_generic_failure, std::move(error)) {}
  // A file that could not be read: when a system call failed, the thrown
  // error keeps its message and code, and also carries what Node's own fs
  // errors carry (`errno`, `syscall`, `path`), with their `code` on a `cause`
  // shaped as one of them, so that a program can tell ENOENT from EACCES.
  StatusError(FileError failed, std::string path) noexcept
      : status_(napi_generic_failure), failure_(std::move(failed)), path_(std::move(path)) {}
  // The failure of a call into JavaScript that gave `status`: holding the
  // pending exception, which is taken so that none stays pending, if any.
  // Throwing the error rethrows that exception itself.
  static StatusError of_call(napi_env env, napi_status status) noexcept;
  // An error that the binding made itself as a JavaScript value (a
  // TypeError, a RangeError): thrown as it is, with `kind` set on it.
  static StatusError made(napi_value error, ErrorKind kind, std::string message) noexcept;

  int status() const noexcept { return status_; }
  // The message, the kind, a limit's numbers (Error::limit, asked), and a
  // failed system call's errno (0 for none) and name.
  const FileError& failure() const noexcept { return failure_; }
  napi_value held() const noexcept { return held_; }
  // Whether the thrown value gets `kind`: every error of the binding's, but
  // not an exception of the caller's code, which passes unchanged.
  bool has_kind() const noexcept { return held_ == nullptr || made_; }
  void append(std::string_view text) { failure_.error.text.append(text); }
  const std::string& path() const noexcept { return path_; }

 private:
  // 0..22, or 1024 (code "Unknown") for a status that has no name.
  static int known_status(napi_status status) noexcept;

  int status_;
  FileError failure_;
  // The value is held as a handle, not a reference, so that thrown
  // primitives come back too; an error never outlives the callback that made
  // it, and so neither does the handle.
  napi_value held_ = nullptr;
  bool made_ = false;
  std::string path_;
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
inline Failure check(napi_status status, const texts::Text& text) {
  if (status == napi_ok) return std::nullopt;
  return StatusError(status, text);
}

// The steps of a callback, each ending the enclosing function (which gives
// an Expected or a Failure) with its failure:
// QUICKGIF_TRY(step) for a step that gives a Failure;
// QUICKGIF_NAPI(call, text) for a Node-API call, failing with `text`;
// QUICKGIF_LET(name, step) for a step that gives an Expected, naming its value.
#define QUICKGIF_TRY(step)                                                      \
  do {                                                                          \
    if (auto quickgif_failed_ = (step)) return std::move(*quickgif_failed_);    \
  } while (false)
#define QUICKGIF_NAPI(call, text) QUICKGIF_TRY(::quickgif::binding::check((call), (text)))
#define QUICKGIF_LET(name, step)                           \
  auto&& name##_expected_ = (step);                        \
  if (!name##_expected_) return std::move(name##_expected_.error()); \
  auto& name = *name##_expected_

// Hands `error` to JavaScript as the call's thrown error, unless an exception
// is already pending, which is taken instead: the first failure of a call is
// the one JavaScript sees. The error is left in the environment's failure
// box, and the box returned, which the JavaScript wrapper around every
// callback throws (lib/shell.js): nothing is left pending in the environment.
// Without a box yet, the error is thrown at once. Returns what the failed
// callback gives back.
napi_value throw_status_error(napi_env env, StatusError error) noexcept;

// Throws `error` at once through Node-API, for the module's initialisation,
// which no wrapper calls.
void throw_now(napi_env env, StatusError error) noexcept;

// The value that JavaScript sees for `error`: the pending exception, if any,
// which is taken, so that none stays pending; else the value the error holds;
// else an Error with the message and the status name as `code`. The
// shell's `error` (lib/shell.js) gives it its other properties: the kind's
// name as `kind` (the one place where a kind becomes JavaScript's), a
// limit's `limit` and `asked`, a system call's fields. Null only when no
// value at all could be made. A promise rejects with it.
napi_value error_value(napi_env env, const StatusError& error) noexcept;

// The environment's failure box, or null before the module has made one.
napi_value failure_box(napi_env env) noexcept;

}  // namespace quickgif::binding
