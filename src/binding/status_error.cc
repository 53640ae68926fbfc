#include "status_error.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace quickgif::binding {

namespace {

// Indexed by napi_status; "DetachableArraybufferExpected" keeps its lower-case
// b because that is the code users match on.
constexpr std::array<std::string_view, 23> kStatusNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};

// Thrown, with the error's own code, when the error's message cannot be made
// into a string (one longer than the engine's largest).
constexpr std::string_view kFallbackMessage = texts::kNoMessage.text;

void clear_pending(napi_env env) noexcept {
  bool pending = false;
  napi_value ignored = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
}

// strerror_r comes in two shapes, the GNU one returning the text.
[[maybe_unused]] const char* error_text(int, const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* error_text(int xsi_result, int, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

struct ErrnoName {
  int number;
  const char* name;
};

// What open, fstat and read can fail with on the systems the addon builds
// for. Where two names share a number (EAGAIN, EWOULDBLOCK), the first wins,
// as it does in Node.
constexpr ErrnoName kErrnoNames[] = {
    {ENOENT, "ENOENT"}, {EACCES, "EACCES"}, {EISDIR, "EISDIR"}, {ENOTDIR, "ENOTDIR"},
    {ELOOP, "ELOOP"}, {ENAMETOOLONG, "ENAMETOOLONG"}, {EMFILE, "EMFILE"}, {ENFILE, "ENFILE"},
    {EFBIG, "EFBIG"}, {EIO, "EIO"}, {EPERM, "EPERM"}, {ENXIO, "ENXIO"},
    {ENODEV, "ENODEV"}, {ENOMEM, "ENOMEM"}, {EOVERFLOW, "EOVERFLOW"}, {ETXTBSY, "ETXTBSY"},
    {EAGAIN, "EAGAIN"}, {EWOULDBLOCK, "EWOULDBLOCK"}, {EINVAL, "EINVAL"}, {EBADF, "EBADF"},
    {EFAULT, "EFAULT"}, {EINTR, "EINTR"}, {EROFS, "EROFS"}, {ESTALE, "ESTALE"},
    {EOPNOTSUPP, "EOPNOTSUPP"}, {EBUSY, "EBUSY"}, {ENOSPC, "ENOSPC"}, {ENOTSUP, "ENOTSUP"},
};

// Sets `name` on `object` to the string `text`; a failure leaves the property
// out, and no exception pending.
void set_string(napi_env env, napi_value object, const char* name, std::string_view text) noexcept {
  napi_value value = nullptr;
  if (napi_create_string_utf8(env, text.data(), text.size(), &value) != napi_ok ||
      napi_set_named_property(env, object, name, value) != napi_ok) {
    clear_pending(env);
  }
}

// errno, syscall and path on `object`, as Node's fs errors have them (errno
// negative, as libuv gives it).
void set_system_fields(napi_env env, napi_value object, const StatusError& error) noexcept {
  napi_value number = nullptr;
  if (napi_create_int32(env, -error.system_errno(), &number) == napi_ok) {
    napi_set_named_property(env, object, "errno", number);
  }
  set_string(env, object, "syscall", error.syscall());
  set_string(env, object, "path", error.path());
}

// The `cause` of a file error: an Error as Node's fs makes it, `code`
// ENOENT and so on, with a message in Node's form.
void add_system_cause(napi_env env, napi_value object, const StatusError& error) noexcept {
  try {
    const std::string name = errno_name(error.system_errno());
    std::string text = name + ": " + system_description(error.system_errno()) + ", " + error.syscall() + " '" +
                       error.path() + "'";
    napi_value code = nullptr;
    napi_value message = nullptr;
    napi_value cause = nullptr;
    if (napi_create_string_utf8(env, name.data(), name.size(), &code) != napi_ok ||
        napi_create_string_utf8(env, text.data(), text.size(), &message) != napi_ok ||
        napi_create_error(env, code, message, &cause) != napi_ok) {
      clear_pending(env);
      return;
    }
    set_system_fields(env, cause, error);
    set_system_fields(env, object, error);
    if (napi_set_named_property(env, object, "cause", cause) != napi_ok) clear_pending(env);
  } catch (...) {
    // No memory for the texts: the error goes out with its message and code.
  }
}

int known_status(napi_status status) noexcept {
  const int value = static_cast<int>(status);
  return value >= 0 && value < static_cast<int>(kStatusNames.size()) ? value : kUnknownStatus;
}

ErrorKind kind_of_status(napi_status status) noexcept {
  switch (status) {
    case napi_generic_failure: return ErrorKind::kMemory;
    case napi_cancelled: return ErrorKind::kAborted;
    default: return ErrorKind::kArgument;
  }
}

// `kind` on a thrown error, and a limit's numbers after it; a failure leaves
// the property out.
void set_kind(napi_env env, napi_value object, const StatusError& error) noexcept {
  set_string(env, object, "kind", kind_name(error.kind()));
  for (const auto& [name, value] : {std::pair{"limit", error.limit()}, std::pair{"asked", error.asked()}}) {
    napi_value number = nullptr;
    if (!value) continue;
    if (napi_create_double(env, static_cast<double>(*value), &number) != napi_ok ||
        napi_set_named_property(env, object, name, number) != napi_ok) {
      clear_pending(env);
    }
  }
}

}  // namespace

std::string system_description(int number) {
  char buffer[256] = {};
  return error_text(0, strerror_r(number, buffer, sizeof buffer), buffer);
}

std::string errno_name(int number) {
  for (const ErrnoName& entry : kErrnoNames) {
    if (entry.number == number) return entry.name;
  }
  return "Unknown system error -" + std::to_string(number);
}

std::string_view status_name(int status) noexcept {
  if (status >= 0 && status < static_cast<int>(kStatusNames.size())) return kStatusNames[status];
  return "Unknown";
}

StatusError::StatusError(napi_status status, std::string message) noexcept
    : status_(known_status(status)), message_(std::move(message)), kind_(kind_of_status(status)) {}

StatusError StatusError::holding(napi_value exception, std::string message) noexcept {
  StatusError error(napi_generic_failure, std::move(message));
  error.held_ = exception;
  return error;
}

StatusError StatusError::made(napi_value error, ErrorKind kind, std::string message) noexcept {
  StatusError made = holding(error, std::move(message));
  made.made_ = true;
  made.kind_ = kind;
  return made;
}

napi_value error_value(napi_env env, const StatusError& error) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception = nullptr;
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok && exception != nullptr) return exception;
  }
  if (error.held() != nullptr) {
    if (error.has_kind()) set_kind(env, error.held(), error);
    return error.held();
  }

  // Explicit lengths, so that a message with zero bytes in it arrives whole.
  const std::string_view name = status_name(error.status());
  napi_value code = nullptr;
  napi_value message = nullptr;
  napi_value object = nullptr;
  napi_create_string_utf8(env, name.data(), name.size(), &code);
  if (napi_create_string_utf8(env, error.message().data(), error.message().size(), &message) != napi_ok) {
    clear_pending(env);
    message = nullptr;
    napi_create_string_utf8(env, kFallbackMessage.data(), kFallbackMessage.size(), &message);
  }
  if (code != nullptr && message != nullptr && napi_create_error(env, code, message, &object) == napi_ok) {
    set_kind(env, object, error);
    if (error.system_errno() != 0) add_system_cause(env, object, error);
    return object;
  }
  clear_pending(env);
  return nullptr;
}

namespace {

void throw_value(napi_env env, napi_value value, const StatusError& error) noexcept {
  if (value != nullptr && napi_throw(env, value) == napi_ok) return;
  // Whatever failed above, the call must not return as if it had succeeded.
  clear_pending(env);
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
