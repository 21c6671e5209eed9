#pragma once
#include <cstddef>
#include <semaphore>
#include <thread>
#include <vector>

namespace kv {

// glibc gives each thread that starts allocating a malloc heap of its own and grows it only
// as far as each allocation needs: one mprotect(2) per page or two, each under the process's
// memory-map lock, which every page fault of every other thread takes too. The QML loader
// thread, whose loading is most of the start, grows its heap by ~4 MB before the first frame
// that way (~800 calls). This grows `heaps` heaps of `bytes` each in large steps, on threads
// of its own that keep them until release(): when those threads end, glibc puts their heaps
// on its free list, and the next threads to start allocating take them over as they are
// (grown; the freed pages themselves are given back). Elsewhere than glibc it does nothing.
class ThreadHeapReserve {
public:
    ThreadHeapReserve(int heaps, std::size_t bytes);
    // Releases, if not done before.
    ~ThreadHeapReserve();
    ThreadHeapReserve(const ThreadHeapReserve &) = delete;
    ThreadHeapReserve &operator=(const ThreadHeapReserve &) = delete;

    // Ends the threads and waits for them: from its return, the heaps are free for the next
    // threads. Threads started before keep the heaps they have.
    void release();

private:
    std::counting_semaphore<> m_release{0};
    std::vector<std::jthread> m_threads;
};

} // namespace kv
