// A heap byte array that can start out zeroed without touching its pages.
//
// Every block counts towards live_bytes() of the thread that holds it, so
// that a host with a garbage collector can tell it how much native memory the
// records it owns keep alive.
//
// Index streams are allocated at their final size up front; a file of a few
// dozen bytes may announce a 65535 x 65535 image whose data fills only a few
// rows. calloc hands large blocks out as fresh zero pages, so the part that
// the image data never writes costs no resident memory. std::vector would
// write every zero itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>

namespace quickgif {

// Copies `size` bytes; `streaming` says that the copy will not be read again
// soon (one of many blocks kept at once): a large one is then written around
// the cache, which spares reading every line of the destination first.
void copy_bytes(std::uint8_t* out, const std::uint8_t* in, std::size_t size, bool streaming) noexcept;

class Bytes {
 public:
  using value_type = std::uint8_t;

  Bytes() noexcept = default;

  // Returns nothing when the memory cannot be had.
  static std::optional<Bytes> zeroed(std::size_t size) noexcept {
    if (size == 0) return Bytes();
    auto* p = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (p == nullptr) return std::nullopt;
    return Bytes(p, size);
  }

  // Bytes held by the Bytes blocks of this thread: allocated here, less those
  // freed or released here.
  static std::int64_t live_bytes() noexcept { return live_; }
  // For blocks made on one thread and kept by another (work done on a thread
  // pool): the maker hands their size over, the keeper takes it, so that each
  // thread's count stays what it holds.
  static void hand_over(std::int64_t count) noexcept { live_ -= count; }
  static void take_over(std::int64_t count) noexcept { live_ += count; }
  // Contents unspecified, and possibly those of a block freed before; for
  // buffers that are written in full right away.
  static std::optional<Bytes> uninitialized(std::size_t size) noexcept {
    if (size == 0) return Bytes();
    std::uint8_t* p = take_block(size);
    if (p == nullptr) return std::nullopt;
    return Bytes(p, size);
  }

  // Copying constructors throw std::bad_alloc like any standard container.
  explicit Bytes(std::span<const std::uint8_t> src) : Bytes() { assign(src); }
  Bytes(std::initializer_list<std::uint8_t> src)
      : Bytes(std::span<const std::uint8_t>(src.begin(), src.size())) {}
  Bytes(const Bytes& other) : Bytes(other.span()) {}
  Bytes& operator=(const Bytes& other) {
    if (this != &other) {
      Bytes copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  Bytes(Bytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      reset();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Bytes() { reset(); }

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint8_t* begin() noexcept { return data(); }
  std::uint8_t* end() noexcept { return data() + size_; }
  const std::uint8_t* begin() const noexcept { return data(); }
  const std::uint8_t* end() const noexcept { return data() + size_; }
  std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
  std::uint8_t operator[](std::size_t i) const noexcept { return data_[i]; }
  std::span<const std::uint8_t> span() const noexcept { return {data(), size_}; }

  // Hands the block to a new owner, who frees it with std::free.
  std::uint8_t* release() noexcept {
    live_ -= static_cast<std::int64_t>(size_);
    size_ = 0;
    return std::exchange(data_, nullptr);
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  Bytes(std::uint8_t* p, std::size_t size) noexcept : data_(p), size_(size) {
    live_ += static_cast<std::int64_t>(size);
  }

  void reset() noexcept {
    if (data_ == nullptr) return;
    live_ -= static_cast<std::int64_t>(size_);
    give_block(std::exchange(data_, nullptr), std::exchange(size_, 0));
  }

  // A block of `size` bytes, from the blocks freed before (bytes.cc) or
  // malloc; null when the memory cannot be had.
  static std::uint8_t* take_block(std::size_t size) noexcept;
  // Gives a block back, to be kept for reuse or freed.
  static void give_block(std::uint8_t* p, std::size_t size) noexcept;

  // Records share their streams (shared.h) and never copy one; a copy is
  // made only where a test builds a stream from a list.
  void assign(std::span<const std::uint8_t> src) {
    auto fresh = uninitialized(src.size());
    if (!fresh) throw std::bad_alloc();
    if (!src.empty()) std::memcpy(fresh->data(), src.data(), src.size());
    *this = std::move(*fresh);
  }

  static inline thread_local std::int64_t live_ = 0;

  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quickgif
