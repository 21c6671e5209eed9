#include "platform/livekit/media/freed_memory.h"

#include <atomic>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kv::room::lk::media {

void returnFreedMemorySoon()
{
#if defined(__GLIBC__)
    // One trim at a time (it walks every arena); asked again meanwhile, it runs once more.
    static std::atomic<bool> running{false};
    static std::atomic<bool> asked{false};
    asked = true;
    if (running.exchange(true))
        return;
    std::thread([] {
        do {
            while (asked.exchange(false))
                malloc_trim(0);
            running = false;
            // Asked between the last trim and the flag going down: this thread goes on.
        } while (asked.load() && !running.exchange(true));
    }).detach();
#endif
}

} // namespace kv::room::lk::media
