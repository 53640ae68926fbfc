#include "handles.h"

#include <array>
#include <cstddef>
#include <unordered_set>

namespace quickgif::binding {

namespace {

std::unordered_set<const void*>& live(HandleKind kind) noexcept {
  static thread_local std::array<std::unordered_set<const void*>, std::size_t(HandleKind::kCount)> handles;
  return handles[std::size_t(kind)];
}

}  // namespace

void register_handle(const void* object, HandleKind kind) { live(kind).insert(object); }

void unregister_handle(const void* object, HandleKind kind) noexcept { live(kind).erase(object); }

bool is_handle(const void* object, HandleKind kind) noexcept { return live(kind).contains(object); }

}  // namespace quickgif::binding
