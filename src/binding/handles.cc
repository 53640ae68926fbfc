#include "handles.h"

#include <unordered_map>

namespace quickgif::binding {

namespace {

std::unordered_map<const void*, HandleKind>& live_handles() noexcept {
  static thread_local std::unordered_map<const void*, HandleKind> handles;
  return handles;
}

}  // namespace

void register_handle(const void* object, HandleKind kind) { live_handles().emplace(object, kind); }

void unregister_handle(const void* object) noexcept { live_handles().erase(object); }

bool is_handle(const void* object, HandleKind kind) noexcept {
  const auto& handles = live_handles();
  const auto found = handles.find(object);
  return found != handles.end() && found->second == kind;
}

}  // namespace quickgif::binding
