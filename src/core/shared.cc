// The free lists behind Shared's control blocks (shared.h).
//
// One list per 16-byte size class on each thread. A block freed on another
// thread than the one that made it (a record made on the thread pool and
// collected on the main thread) joins that thread's list; each list keeps
// at most kKept blocks and gives the rest back to malloc, so a thread holds
// a few kilobytes at most. Under the address sanitizer the lists are off, so
// that a use after free of a control block is still caught.
#include "quickgif/shared.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "pool.h"
#include "quickgif/gif.h"
#include "sanitizer.h"

namespace quickgif::detail {

#ifdef QUICKGIF_ASAN

void* pooled_allocate(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void pooled_deallocate(void* p, std::size_t) noexcept { std::free(p); }

#else

namespace {

constexpr std::size_t kClass = 16;
constexpr std::size_t kClasses = kPooledMax / kClass;
constexpr unsigned kKept = 256;

struct Node {
  Node* next;
};

// Trivially destructible, so that it stays usable while the thread's other
// objects are destroyed at its exit, after the lists were emptied.
struct Lists {
  Node* head[kClasses];
  unsigned count[kClasses];
  bool closed;  // the thread is exiting: blocks go straight back to malloc
};
thread_local Lists lists{};

// Empties the lists when the thread exits.
struct Drain {
  bool armed = false;
  ~Drain() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (Node* n = lists.head[c]) {
        lists.head[c] = n->next;
        std::free(n);
      }
      lists.count[c] = 0;
    }
    lists.closed = true;
  }
};
thread_local Drain drain;

std::size_t class_of(std::size_t bytes) noexcept { return (bytes + kClass - 1) / kClass - 1; }

}  // namespace

void* pooled_allocate(std::size_t bytes) {
  const std::size_t c = class_of(bytes);
  if (Node* n = lists.head[c]) {
    lists.head[c] = n->next;
    --lists.count[c];
    return n;
  }
  drain.armed = true;  // constructed with the first block, so that it runs at exit
  void* p = std::malloc((c + 1) * kClass);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void pooled_deallocate(void* p, std::size_t bytes) noexcept {
  const std::size_t c = class_of(bytes);
  if (!lists.closed && lists.count[c] < kKept) {
    auto* n = static_cast<Node*>(p);
    n->next = lists.head[c];
    lists.head[c] = n;
    ++lists.count[c];
    return;
  }
  std::free(p);
}

#endif

template <class Store>
std::shared_ptr<const Store> share(Store&& contents) {
  return std::allocate_shared<const Store>(PooledAllocator<Store>(), std::move(contents));
}

// The stores of the records: IndexStream and ColorTable.
template std::shared_ptr<const Bytes> share(Bytes&&);
template std::shared_ptr<const std::vector<Color>> share(std::vector<Color>&&);

}  // namespace quickgif::detail
