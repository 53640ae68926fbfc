// Where the Decoder functions get their bytes; see input.h.
#include "input.h"
#include "quickgif/texts.h"
#include "registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quickgif::binding {

namespace {

// The values that Node-API makes references to for an addon of a released
// version. Anything else fails as if the reference had been refused: that
// is what callers see for a primitive.
bool referenceable(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok) return false;
  return type == napi_object || type == napi_function || type == napi_symbol || type == napi_external;
}

// A TypedArray (a Buffer among them) or a DataView.
bool is_view(napi_env env, napi_value value) {
  bool is = false;
  if (napi_is_typedarray(env, value, &is) == napi_ok && is) return true;
  return napi_is_dataview(env, value, &is) == napi_ok && is;
}

// Whether the bytes of a view can be parsed where they are: only an
// ordinary ArrayBuffer's. No JavaScript runs during the parse, so nothing can
// detach, resize or write it; a SharedArrayBuffer's can be written by another
// thread meanwhile.
bool parse_in_place(napi_env env, napi_value view) {
  napi_value buffer = nullptr;
  bool is = false;
  if (napi_is_typedarray(env, view, &is) == napi_ok && is) {
    napi_typedarray_type type;
    std::size_t length = 0;
    if (napi_get_typedarray_info(env, view, &type, &length, nullptr, &buffer, nullptr) != napi_ok) return false;
  } else if (napi_is_dataview(env, view, &is) == napi_ok && is) {
    std::size_t length = 0;
    if (napi_get_dataview_info(env, view, &length, nullptr, &buffer, nullptr) != napi_ok) return false;
  } else {
    return false;
  }
  bool ordinary = false;
  return napi_is_arraybuffer(env, buffer, &ordinary) == napi_ok && ordinary;
}

std::string os_error(int number) {
  return system_description(number) + " (os error " + std::to_string(number) + ")";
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

// read(), repeated when a signal interrupts it: the count read, 0 at the end
// of the file, or -1 with errno set.
ssize_t read_some(int fd, std::uint8_t* into, std::size_t room) noexcept {
  for (;;) {
    const ssize_t got = ::read(fd, into, room);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The path is added by read_file, for every step at once.
StatusError read_failed(int number, const char* syscall = "read") {
  StatusError error(napi_generic_failure, os_error(number));
  error.system_call(number, syscall);
  return error;
}
StatusError out_of_memory() { return StatusError(napi_generic_failure, texts::kOutOfMemory); }

}  // namespace

// No reference is taken to the Buffer: nothing runs between reading its
// place and the end of the parse that could move or free it. A large Buffer
// is parsed where it is when it can be, which saves a copy as long as a
// tenth of the decode; a small one is cheaper to copy than to inspect.
Expected<BufferInput> buffer_input(napi_env env, napi_value buffer) {
  if (!referenceable(env, buffer)) return StatusError(napi_invalid_arg, texts::kNoBufferReference);
  // Asked first: Node 20.10 aborts the process in napi_get_buffer_info for
  // what is not a view, where later releases return napi_invalid_arg.
  if (!is_view(env, buffer)) return StatusError(napi_invalid_arg, texts::kNoBufferInfo);
  void* data = nullptr;
  std::size_t length = 0;
  if (auto failed = check(napi_get_buffer_info(env, buffer, &data, &length), texts::kNoBufferInfo)) {
    return std::move(*failed);
  }
  constexpr std::size_t kInPlaceFrom = 64 * 1024;
  BufferInput input;
  if (length >= kInPlaceFrom && parse_in_place(env, buffer)) {
    input.data = static_cast<const std::uint8_t*>(data);
    input.size = length;
    return input;
  }
  auto bytes = Bytes::uninitialized(length);
  if (!bytes) return StatusError(napi_generic_failure, texts::kOutOfMemory);
  if (length != 0) std::memcpy(bytes->data(), data, length);
  input.copy = std::move(*bytes);
  input.data = input.copy.data();
  input.size = length;
  return input;
}

namespace {

// Step 1: up to the first six bytes; sets `ended` when the file ends first.
Failure read_header(int fd, ReadBuffer& bytes, bool& ended) {
  constexpr std::size_t kHeader = 6;
  if (!bytes.reserve(kHeader)) return out_of_memory();
  while (bytes.size() < kHeader) {
    const ssize_t got = read_some(fd, bytes.free_space(), kHeader - bytes.size());
    if (got < 0) return read_failed(errno);
    if (got == 0) {
      ended = true;
      return std::nullopt;
    }
    bytes.filled(static_cast<std::size_t>(got));
  }
  if (auto error = header_error({bytes.data(), bytes.size()})) {
    return StatusError(std::move(*error));
  }
  return std::nullopt;
}

// Step 2: the whole block at once when fstat gives the size.
Failure reserve_file_size(int fd, ReadBuffer& bytes) {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxInputLength) return read_failed(EFBIG, "fstat");
  if (!bytes.reserve(static_cast<std::size_t>(size))) return out_of_memory();
  return std::nullopt;
}

// Once the block is full, a small read on the stack tells the end of the file
// from more to come; only more to come grows the block. Sets `ended` at the
// end of the file.
Failure read_past_full_block(int fd, ReadBuffer& bytes, bool& ended) {
  std::uint8_t probe[64];
  const ssize_t got = read_some(fd, probe, sizeof probe);
  if (got < 0) return read_failed(errno);
  if (got == 0) {
    ended = true;
    return std::nullopt;
  }
  const auto count = static_cast<std::size_t>(got);
  if (bytes.size() + count > kMaxInputLength) return read_failed(EFBIG);
  if (!bytes.make_room(count)) return out_of_memory();
  std::memcpy(bytes.free_space(), probe, count);
  bytes.filled(count);
  return std::nullopt;
}

// The whole file, read in three steps: its first six bytes, so that a file
// that is no GIF fails before anything more is read (/dev/zero would never
// end); a block of fstat's size when it gives one, so that a file larger
// than a Buffer fails before it is read; then the rest. Pipes and devices,
// which have no size, grow the block as they go, up to what a Buffer can
// hold, and a file that fstat sized exactly is never copied into a larger
// block.
Expected<ReadBuffer> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failed(errno, "open");
  const FileDescriptor file(fd);
  ReadBuffer bytes;
  bool ended = false;
  if (auto failed = read_header(file.get(), bytes, ended)) return std::move(*failed);
  if (ended) return bytes;
  if (auto failed = reserve_file_size(file.get(), bytes)) return std::move(*failed);
  while (!ended) {
    if (bytes.room() == 0) {
      if (auto failed = read_past_full_block(file.get(), bytes, ended)) return std::move(*failed);
      continue;
    }
    const ssize_t got = read_some(file.get(), bytes.free_space(), bytes.room());
    if (got < 0) return read_failed(errno);
    if (got == 0) ended = true;
    else bytes.filled(static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace

Expected<ReadBuffer> read_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return StatusError(napi_generic_failure, texts::kNulInFileName);
  }
  auto bytes = read_whole_file(path);
  if (!bytes && bytes.error().system_errno() != 0) bytes.error().set_path(path);
  return bytes;
}

DecodedFile decode_file(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) noexcept {
  DecodedFile out;
  if (!limits.partial) {
    Result<Gif> decoded = decode_internal(data, size, limits);
    if (decoded) {
      out.gif = std::move(decoded.value());
    } else {
      out.error = std::move(decoded.failure());
    }
    return out;
  }
  PartialGif decoded = decode_partial({data, size}, limits);
  if (decoded.keeps_frames()) out.gif = std::move(decoded.gif);
  out.error = std::move(decoded.error);
  return out;
}

Expected<napi_value> decoded_value(napi_env env, DecodedFile decoded, const DecodeLimits& limits) {
  if (!decoded.gif) return StatusError(std::move(*decoded.error));
  const double frames = static_cast<double>(decoded.gif->frames.size());
  auto instance = create_class_instance(env, std::move(*decoded.gif), limits);
  if (!instance || !limits.partial) return instance;
  napi_value error = nullptr;
  if (!decoded.error) {
    if (auto failed = check(napi_get_null(env, &error), texts::kNoObject)) return std::move(*failed);
  } else {
    error = error_value(env, StatusError(std::move(*decoded.error)));
    napi_value frame = nullptr;
    if (auto failed = check(napi_create_double(env, frames, &frame), texts::kNoNumber)) return std::move(*failed);
    if (auto failed = check(napi_set_named_property(env, error, "frame", frame), texts::kNoObject)) {
      return std::move(*failed);
    }
  }
  const napi_property_descriptor property{"error", nullptr, nullptr, nullptr, nullptr, error, napi_enumerable, nullptr};
  if (auto failed = check(napi_define_properties(env, *instance, 1, &property), texts::kNoObject)) {
    return std::move(*failed);
  }
  return instance;
}

}  // namespace quickgif::binding
