// <sys/resource.h> for the WebAssembly build. WASI has no process limits,
// so the one the glue asks for before a large allocation (RLIMIT_AS, in
// host_limits.cc) is unlimited: what a wasm32 memory can still grow by
// (4 GiB at most) is malloc's to tell, which returns null past it.
#pragma once

#include <stdint.h>

typedef uint64_t rlim_t;
struct rlimit {
  rlim_t rlim_cur;
  rlim_t rlim_max;
};

#define RLIMIT_AS 9
#define RLIM_INFINITY (~(rlim_t)0)

static inline int getrlimit(int, struct rlimit* limit) {
  limit->rlim_cur = limit->rlim_max = RLIM_INFINITY;
  return 0;
}
