#include "platform/malloc_tuning.h"

#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kv {

void tuneMallocForMedia()
{
#if defined(__GLIBC__)
    constexpr int kThreshold = 1536 * 1024; // above 1280x720 I420 (1.38 MB)
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") || (tunables && std::strstr(tunables, "mmap_threshold")))
        return;
    mallopt(M_MMAP_THRESHOLD, kThreshold);
#endif
}

} // namespace kv
