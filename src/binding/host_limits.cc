#include "host_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

namespace quickgif::binding {

namespace {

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
  return true;
}

}  // namespace quickgif::binding
