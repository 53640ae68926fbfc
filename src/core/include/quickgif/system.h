// What the decoder asks of the operating system: a whole file read into
// memory, for the ways in that are given a path, and whether a block of memory
// can be had at all.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "quickgif/result.h"

namespace quickgif {

// The most bytes that read_file reads of a file: a bound of the module's own,
// whatever a caller's buffers may hold, so that an endless pipe ends in an
// error.
inline constexpr std::size_t kMaxInputLength = sizeof(void*) >= 8 ? std::size_t(1) << 32 : std::size_t(1) << 30;

// Bytes read so far, in one block that grows as needed, never past
// kMaxInputLength.
class FileBytes {
 public:
  FileBytes() noexcept = default;
  FileBytes(FileBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes() { std::free(data_); }

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::uint8_t* free_space() noexcept { return data_ + size_; }
  std::size_t room() const noexcept { return capacity_ - size_; }
  void filled(std::size_t count) noexcept { size_ += count; }

  bool reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
    return true;
  }
  // Room for `count` more bytes, growing geometrically.
  bool make_room(std::size_t count) noexcept {
    if (count <= room()) return true;
    return reserve(std::min(std::max({2 * capacity_, size_ + count, kMinGrowth}), kMaxInputLength));
  }

 private:
  static constexpr std::size_t kMinGrowth = 64 * 1024;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The whole file at `path`, read in three steps: its first six bytes, so that
// a file that is no GIF fails with header_error's text before anything more
// is read (/dev/zero would never end); a block of fstat's size when it gives
// one, so that a file larger than kMaxInputLength fails before it is read;
// then the rest. Pipes and devices, which have no size, grow the block as
// they go, and a file that fstat sized exactly is never copied into a larger
// block. A failed system call is an Error of kind kIo, its text the
// system's description and "(os error N)", beside its errno and name; the
// caller adds the path. Any thread.
struct FileError {
  Error error;
  int system_errno = 0;  // 0: no system call failed
  const char* syscall = "";
};
Outcome<FileBytes, FileError> read_file(const char* path) noexcept;

// The C library's description of an error number, as strerror_r gives it.
std::string system_description(int number);
// The error number's name ("ENOENT") for those a file read can fail with, or
// null for one that the caller must name itself.
const char* errno_name(int number) noexcept;

// Whether `bytes` more could be had at all: no more than the machine's
// physical memory, no more than the address space that a limit set on the
// process (ulimit -v) still leaves, and what the allocator agrees to give.
// For a caller whose host ends the process rather than fail an allocation.
bool memory_can_hold(std::size_t bytes) noexcept;

}  // namespace quickgif
