// The callbacks of Decoder: the two ways in, from a Buffer and from a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "convert.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

// The static methods take their one argument and ignore `this`.
Expected<napi_value> single_argument(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  if (auto failed = check(napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr),
                          "Failed to initialize napi function call.")) {
    return std::move(*failed);
  }
  return arg;
}

// Keeps the Buffer alive while its bytes are copied.
class BufferHold {
 public:
  BufferHold(napi_env env, napi_ref ref) noexcept : env_(env), ref_(ref) {}
  BufferHold(const BufferHold&) = delete;
  BufferHold& operator=(const BufferHold&) = delete;
  ~BufferHold() {
    napi_reference_unref(env_, ref_, nullptr);
    napi_delete_reference(env_, ref_);
  }

 private:
  napi_env env_;
  napi_ref ref_;
};

Expected<Bytes> copy_buffer(napi_env env, napi_value buffer) {
  napi_ref ref = nullptr;
  if (auto failed = check(napi_create_reference(env, buffer, 1, &ref), "Failed to create reference from Buffer")) {
    return std::move(*failed);
  }
  const BufferHold hold(env, ref);
  void* data = nullptr;
  std::size_t length = 0;
  if (auto failed = check(napi_get_buffer_info(env, buffer, &data, &length), "Failed to get Buffer pointer and length")) {
    return std::move(*failed);
  }
  auto bytes = Bytes::uninitialized(length);
  if (!bytes) return StatusError(napi_generic_failure, "out of memory");
  if (length != 0) std::memcpy(bytes->data(), data, length);
  return std::move(*bytes);
}

// strerror_r comes in two shapes, the GNU one returning the text.
[[maybe_unused]] const char* error_text(int, const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* error_text(int xsi_result, int, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

std::string os_error(int number) {
  char buffer[256] = {};
  const char* text = error_text(0, strerror_r(number, buffer, sizeof buffer), buffer);
  return std::string(text) + " (os error " + std::to_string(number) + ")";
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { ::close(fd_); }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// The whole file in one allocation when fstat tells its size: the read that
// finds the end goes to a small buffer on the stack instead of growing the
// array.
Expected<std::vector<std::uint8_t>> read_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return StatusError(napi_generic_failure, "file name contained an unexpected NUL byte");
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StatusError(napi_generic_failure, os_error(errno));
  const FileDescriptor file(fd);

  std::vector<std::uint8_t> bytes;
  struct stat info;
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    try {
      bytes.reserve(static_cast<std::size_t>(info.st_size));
    } catch (const std::exception&) {
      return StatusError(napi_generic_failure, "out of memory");
    }
  }

  std::uint8_t probe[64];
  for (;;) {
    const bool full = bytes.size() == bytes.capacity();
    std::uint8_t* target = probe;
    std::size_t room = sizeof probe;
    const std::size_t filled = bytes.size();
    if (!full) {
      room = bytes.capacity() - filled;
      bytes.resize(bytes.capacity());
      target = bytes.data() + filled;
    }
    const ssize_t got = ::read(file.get(), target, room);
    if (got < 0) {
      const int number = errno;
      bytes.resize(filled);
      if (number == EINTR) continue;
      return StatusError(napi_generic_failure, os_error(number));
    }
    const auto count = static_cast<std::size_t>(got);
    if (full) {
      if (count == 0) break;
      bytes.insert(bytes.end(), probe, probe + count);
    } else {
      bytes.resize(filled + count);
      if (count == 0) break;
    }
  }
  return bytes;
}

// Takes the input by value so that it is released as soon as the parse is done.
template <class Input>
Result<Gif> decode_consuming(Input input) noexcept {
  return decode_internal(input.data(), input.size());
}

napi_value gif_instance(napi_env env, Result<Gif> decoded) {
  if (!decoded) return throw_status_error(env, StatusError(napi_generic_failure, decoded.error()));
  auto instance = create_class_instance(env, std::move(decoded.value()));
  if (!instance) return throw_status_error(env, std::move(instance.error()));
  return *instance;
}

napi_value decode_buffer(napi_env env, napi_callback_info info) {
  auto arg = single_argument(env, info);
  if (!arg) return throw_status_error(env, std::move(arg.error()));
  auto bytes = copy_buffer(env, *arg);
  if (!bytes) return throw_status_error(env, std::move(bytes.error()));
  return gif_instance(env, decode_consuming(std::move(*bytes)));
}

napi_value decode_path(napi_env env, napi_callback_info info) {
  auto arg = single_argument(env, info);
  if (!arg) return throw_status_error(env, std::move(arg.error()));
  auto path = text_from_js(env, *arg);
  if (!path) return throw_status_error(env, std::move(path.error()));
  auto bytes = read_file(*path);
  if (!bytes) return throw_status_error(env, std::move(bytes.error()));
  return gif_instance(env, decode_consuming(std::move(*bytes)));
}

constexpr napi_property_descriptor kMembers[] = {
    method<decode_buffer>("decodeBuffer", kStaticMember),
    method<decode_path>("decodePath", kStaticMember),
};

}  // namespace

std::span<const napi_property_descriptor> decoder_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
