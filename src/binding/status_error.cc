#include "status_error.h"

#include <array>
#include <string>

#include "quickgif/system.h"
#include "shell.h"

namespace quickgif::binding {

namespace {

// Indexed by napi_status; "DetachableArraybufferExpected" keeps its lower-case
// b because that is the code users match on.
constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok", "InvalidArg", "ObjectExpected", "StringExpected", "NameExpected", "FunctionExpected",
    "NumberExpected", "BooleanExpected", "ArrayExpected", "GenericFailure", "PendingException", "Cancelled",
    "EscapeCalledTwice", "HandleScopeMismatch", "CallbackScopeMismatch", "QueueFull", "Closing", "BigintExpected",
    "DateExpected", "ArrayBufferExpected", "DetachableArraybufferExpected", "WouldDeadlock",
    "NoExternalBuffersAllowed",
};
constexpr int kUnknownStatus = 1024;

// Thrown, with the error's own code, when the error's message cannot be made
// into a string (one longer than the engine's largest).
constexpr std::string_view kFallbackMessage = texts::kNoMessage.text;

// The pending exception, taken, or null.
napi_value take_pending(napi_env env) noexcept {
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending ||
      napi_get_and_clear_last_exception(env, &exception) != napi_ok) {
    return nullptr;
  }
  return exception;
}

std::string_view status_name(int status) noexcept {
  return status >= 0 && status < static_cast<int>(kStatusNames.size()) ? kStatusNames[status] : "Unknown";
}

ErrorKind kind_of_status(napi_status status) noexcept {
  switch (status) {
    case napi_generic_failure: return ErrorKind::kMemory;
    case napi_cancelled: return ErrorKind::kAborted;
    default: return ErrorKind::kArgument;
  }
}

}  // namespace

int StatusError::known_status(napi_status status) noexcept {
  const int value = static_cast<int>(status);
  return value >= 0 && value < static_cast<int>(kStatusNames.size()) ? value : kUnknownStatus;
}

StatusError::StatusError(napi_status status, std::string message) noexcept
    : status_(known_status(status)), failure_{Error(kind_of_status(status), std::move(message))} {}

StatusError StatusError::of_call(napi_env env, napi_status status) noexcept {
  napi_value exception = take_pending(env);
  StatusError error(exception != nullptr ? napi_generic_failure : status, std::string());
  error.held_ = exception;
  return error;
}

StatusError StatusError::made(napi_value error, ErrorKind kind, std::string message) noexcept {
  StatusError made(napi_generic_failure, std::move(message), kind);
  made.held_ = error;
  made.made_ = true;
  return made;
}

napi_value error_value(napi_env env, const StatusError& error) noexcept {
  if (napi_value pending = take_pending(env)) return pending;
  if (error.held() != nullptr && !error.has_kind()) return error.held();
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  // Explicit lengths, so that a message with zero bytes in it arrives whole.
  // A value that cannot be made is left undefined, and so is its property.
  const auto string = [env, undefined](std::string_view text) {
    napi_value value = nullptr;
    return napi_create_string_utf8(env, text.data(), text.size(), &value) == napi_ok ? value : undefined;
  };
  const auto bound = [env, undefined](const std::optional<std::uint64_t>& value) {
    napi_value out = nullptr;
    return value && napi_create_double(env, static_cast<double>(*value), &out) == napi_ok ? out : undefined;
  };
  const FileError& failure = error.failure();
  napi_value code = string(status_name(error.status()));
  napi_value message = string(failure.error.text);
  if (message == undefined) message = string(kFallbackMessage);
  // The shell's error(target, code, message, kind, limit, asked, errno,
  // syscall, path, errnoName, description).
  napi_value args[11] = {error.held() != nullptr ? error.held() : undefined, code, message,
                         string(kind_name(failure.error.kind)), bound(failure.error.limit), bound(failure.error.asked)};
  std::fill(std::begin(args) + 6, std::end(args), undefined);
  try {
    if (const int number = failure.system_errno; number != 0) {
      // errno negative, as libuv gives it.
      napi_create_int32(env, -number, &args[6]);
      args[7] = string(failure.syscall);
      args[8] = string(error.path());
      if (const char* name = errno_name(number)) args[9] = string(name);
      args[10] = string(system_description(number));
    }
    auto builder = shell_part(env, Shell::kError, texts::kNoObject);
    if (builder) {
      if (auto made = call_function(env, *builder, args, texts::kNoObject)) return *made;
    }
  } catch (...) {
    // No memory for a text: as below.
  }
  // The shell has not been made yet (the module's initialisation) or runs
  // out of stack: the error still goes out, with its message and code.
  take_pending(env);
  if (error.held() != nullptr) return error.held();
  napi_value object = nullptr;
  if (code != undefined && napi_create_error(env, code, message, &object) == napi_ok) return object;
  take_pending(env);
  return nullptr;
}

namespace {

void throw_value(napi_env env, napi_value value, const StatusError& error) noexcept {
  if (value != nullptr && napi_throw(env, value) == napi_ok) return;
  // Whatever failed above, the call must not return as if it had succeeded.
  take_pending(env);
  napi_throw_error(env, status_name(error.status()).data(), kFallbackMessage.data());
}

}  // namespace

napi_value throw_status_error(napi_env env, StatusError error) noexcept {
  napi_value value = error_value(env, error);
  napi_value box = failure_box(env);
  if (value != nullptr && box != nullptr && napi_set_element(env, box, 0, value) == napi_ok) return box;
  throw_value(env, value, error);
  return nullptr;
}

void throw_now(napi_env env, StatusError error) noexcept { throw_value(env, error_value(env, error), error); }

}  // namespace quickgif::binding
