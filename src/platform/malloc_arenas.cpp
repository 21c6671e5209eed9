#include "platform/malloc_arenas.h"

#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kv {

void limitMallocArenas()
{
#if defined(__GLIBC__)
    // Threads then share arenas (small allocations still come from each thread's own cache,
    // without a lock). Measured on two cores: no more CPU for a call.
    constexpr int kArenas = 1;
    if (!std::getenv("MALLOC_ARENA_MAX")) // a setting of the user's own wins
        mallopt(M_ARENA_MAX, kArenas);
#endif
}

} // namespace kv
