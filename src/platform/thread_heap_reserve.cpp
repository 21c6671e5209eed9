#include "platform/thread_heap_reserve.h"

#include <cstdlib>

namespace kv {

namespace {
// Below glibc's smallest threshold for giving a block a mapping of its own (128 KiB), so that
// each block comes from the thread's heap and grows it by that much at once.
constexpr std::size_t kStep = 120 * 1024;
} // namespace

ThreadHeapReserve::ThreadHeapReserve(int heaps, std::size_t bytes)
{
#ifdef __GLIBC__
    for (int i = 0; i < heaps; ++i) {
        m_threads.emplace_back([this, bytes] {
            std::vector<void *> blocks;
            blocks.reserve(bytes / kStep + 1);
            for (std::size_t taken = 0; taken < bytes; taken += kStep)
                blocks.push_back(std::malloc(kStep));
            // In the order taken: each merges with the one before, the last with the heap's
            // top, so the heap is trimmed once (its pages given back, its size kept).
            for (void *block : blocks)
                std::free(block);
            // Alive until released: a thread that starts meanwhile must not take this heap.
            m_release.acquire();
        });
    }
#else
    (void)heaps;
    (void)bytes;
#endif
}

ThreadHeapReserve::~ThreadHeapReserve()
{
    release();
}

void ThreadHeapReserve::release()
{
    m_release.release(std::ptrdiff_t(m_threads.size()));
    m_threads.clear(); // joins
}

} // namespace kv
