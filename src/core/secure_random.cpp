#include "core/secure_random.h"

#include <cerrno>
#include <sys/random.h>

namespace kv {

bool fillSecureRandom(void *out, std::size_t size)
{
    auto *at = static_cast<unsigned char *>(out);
    while (size > 0) {
        // Blocks only until the pool is first seeded; a signal may cut a read short.
        const ssize_t got = getrandom(at, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace kv
