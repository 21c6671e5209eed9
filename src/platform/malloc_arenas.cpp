#include "platform/malloc_arenas.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kv {

void limitMallocArenas()
{
#if defined(__GLIBC__)
    // Threads then share it; small allocations still come from each thread's own cache,
    // without taking its lock.
    constexpr int kArenas = 1;
    if (!std::getenv("MALLOC_ARENA_MAX")) // a setting of the user's own wins
        mallopt(M_ARENA_MAX, kArenas);
#endif
}

} // namespace kv
