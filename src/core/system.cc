// What the decoder asks of the operating system; see system.h.
#include "quickgif/system.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "quickgif/gif.h"
#include "quickgif/texts.h"

namespace quickgif {

namespace {

// strerror_r comes in two shapes, the GNU one returning the text.
[[maybe_unused]] const char* error_text(int, const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* error_text(int xsi_result, int, const char* buffer) {
  return xsi_result == 0 ? buffer : "Unknown error";
}

FileError system_failure(int number, const char* syscall = "read") noexcept {
  FileError failure{Error(ErrorKind::kIo, std::string()), number, syscall};
  try {
    failure.error.text = system_description(number) + " (os error " + std::to_string(number) + ")";
  } catch (const std::bad_alloc&) {
    // No memory for the text: the failure goes out with its number.
  }
  return failure;
}

FileError out_of_memory() noexcept { return {texts::kOutOfMemory.error()}; }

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

// Step 1: up to the first six bytes; sets `ended` when the file ends first.
std::optional<FileError> read_header(int fd, FileBytes& bytes, bool& ended) noexcept {
  constexpr std::size_t kHeader = 6;
  if (!bytes.reserve(kHeader)) return out_of_memory();
  while (bytes.size() < kHeader) {
    const ssize_t got = read_some(fd, bytes.free_space(), kHeader - bytes.size());
    if (got < 0) return system_failure(errno);
    if (got == 0) {
      ended = true;
      return std::nullopt;
    }
    bytes.filled(static_cast<std::size_t>(got));
  }
  if (auto error = header_error({bytes.data(), bytes.size()})) return FileError{std::move(*error)};
  return std::nullopt;
}

// Step 2: the whole block at once when fstat gives the size.
std::optional<FileError> reserve_file_size(int fd, FileBytes& bytes) noexcept {
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxInputLength) return system_failure(EFBIG, "fstat");
  if (!bytes.reserve(static_cast<std::size_t>(size))) return out_of_memory();
  return std::nullopt;
}

// Once the block is full, a small read on the stack tells the end of the file
// from more to come; only more to come grows the block. Sets `ended` at the
// end of the file.
std::optional<FileError> read_past_full_block(int fd, FileBytes& bytes, bool& ended) noexcept {
  std::uint8_t probe[64];
  const ssize_t got = read_some(fd, probe, sizeof probe);
  if (got < 0) return system_failure(errno);
  if (got == 0) {
    ended = true;
    return std::nullopt;
  }
  const auto count = static_cast<std::size_t>(got);
  if (bytes.size() + count > kMaxInputLength) return system_failure(EFBIG);
  if (!bytes.make_room(count)) return out_of_memory();
  std::memcpy(bytes.free_space(), probe, count);
  bytes.filled(count);
  return std::nullopt;
}

// Below this nothing is worth a system call: such sizes fail, if at all, in
// ways the callers already report.
constexpr std::size_t kCheckFrom = std::size_t(64) << 20;

std::size_t page_size() noexcept {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t physical_memory() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<std::size_t>(pages) * page_size() : SIZE_MAX;
}

// The address space in use, from /proc/self/statm (its first field, in pages).
std::size_t address_space_used() noexcept {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  return read == 1 ? static_cast<std::size_t>(pages) * page_size() : 0;
}

}  // namespace

bool memory_can_hold(std::size_t bytes) noexcept {
  if (bytes < kCheckFrom) return true;
  if (bytes > physical_memory()) return false;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t used = address_space_used();
    const auto cap = static_cast<std::size_t>(limit.rlim_cur);
    if (used >= cap || bytes > cap - used) return false;
  }
  // Asked of the allocator itself, whose refusal is an answer: a host may
  // end the process when a block's memory cannot be had (Node's engine does
  // for a Buffer, and Node 22 and later make Buffers past 4 GiB), and an
  // allocator with a cap of its own refuses what the address space would
  // take. Untouched, the block costs a mapping and its release.
  void* trial = std::malloc(bytes);
  if (trial == nullptr) return false;
  std::free(trial);
  return true;
}

std::string system_description(int number) {
  char buffer[256] = {};
  return error_text(0, strerror_r(number, buffer, sizeof buffer), buffer);
}

// What open, fstat and read can fail with on the systems the addon builds
// for; the shell names others as Node does. Where two names share a number
// (EAGAIN, EWOULDBLOCK), the first wins, as it does in Node.
#define QUICKGIF_ERRNOS(X)                                                                              \
  X(ENOENT) X(EACCES) X(EISDIR) X(ENOTDIR) X(ELOOP) X(ENAMETOOLONG) X(EMFILE) X(ENFILE) X(EFBIG) X(EIO)  \
  X(EPERM) X(ENXIO) X(ENODEV) X(ENOMEM) X(EOVERFLOW) X(ETXTBSY) X(EAGAIN) X(EWOULDBLOCK) X(EINVAL)      \
  X(EBADF) X(EFAULT) X(EINTR) X(EROFS) X(ESTALE) X(EOPNOTSUPP) X(EBUSY) X(ENOSPC) X(ENOTSUP)

const char* errno_name(int number) noexcept {
#define QUICKGIF_ERRNO_NAME(name) if (number == (name)) return #name;
  QUICKGIF_ERRNOS(QUICKGIF_ERRNO_NAME)
#undef QUICKGIF_ERRNO_NAME
#undef QUICKGIF_ERRNOS
  return nullptr;
}

Outcome<FileBytes, FileError> read_file(const char* path) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_failure(errno, "open");
  const FileDescriptor file(fd);
  FileBytes bytes;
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
    if (got < 0) return system_failure(errno);
    if (got == 0) ended = true;
    else bytes.filled(static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace quickgif
