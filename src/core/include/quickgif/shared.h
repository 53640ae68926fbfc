// An immutable sequence that the records holding the same contents share.
//
// A record never changes one in place: storing a new table or stream swaps
// the handle, so a change made through one record is never seen through
// another, while copying a record (a Frame handed out again, a frame's copy of
// the global table) copies no elements. Reading a handle and keeping the copy
// also keeps the contents alive while the record itself is given a new one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

namespace quickgif {

namespace detail {

// The shared block of `contents`, its control block from the core's own
// allocation (shared.cc), made for the stores of the records (gif.h).
// Throws std::bad_alloc like any standard container.
template <class Store>
std::shared_ptr<const Store> share(Store&& contents);

}  // namespace detail

template <class Store>
class Shared {
 public:
  using value_type = typename Store::value_type;

  Shared() noexcept = default;
  // Throws std::bad_alloc like any standard container.
  Shared(Store contents)  // NOLINT(google-explicit-constructor): a record field takes its store as it is
      : block_(contents.empty() ? nullptr : detail::share(std::move(contents))) {}
  Shared(std::initializer_list<value_type> contents) : Shared(Store(contents)) {}

  std::size_t size() const noexcept { return block_ ? block_->size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  const value_type* data() const noexcept { return block_ ? block_->data() : nullptr; }
  const value_type* begin() const noexcept { return data(); }
  const value_type* end() const noexcept { return data() + size(); }
  const value_type& operator[](std::size_t i) const noexcept { return data()[i]; }
  const value_type& front() const noexcept { return data()[0]; }
  const value_type& back() const noexcept { return data()[size() - 1]; }
  std::span<const value_type> span() const noexcept { return {data(), size()}; }
  void clear() noexcept { block_.reset(); }

  // Whether both hold the very same block, not merely equal contents.
  bool shares(const Shared& other) const noexcept { return block_ == other.block_; }

  friend bool operator==(const Shared& a, const Shared& b) noexcept {
    return a.block_ == b.block_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::shared_ptr<const Store> block_;
};

}  // namespace quickgif
