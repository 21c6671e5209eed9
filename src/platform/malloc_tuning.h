#pragma once

namespace kv {

// Sets how the C library's allocator serves the call's large blocks. Called first thing in
// main(), before any thread starts; a setting of the user's own (MALLOC_MMAP_THRESHOLD_ or
// GLIBC_TUNABLES) wins.
//
// glibc maps a block of 128 KiB or more on its own, but the first time such a block is freed
// it raises that threshold to the block's size, so from then on a video decoder's picture
// store (some ten blocks of 1.6 MB per 720p stream) comes from the arena of the thread that
// asked. Each new stream is decoded on threads of their own, in arenas of their own, and a
// stream's store, freed when the stream ends, stayed resident there: every guest who stopped
// and started a camera left the app about 8 MB larger for the rest of the call. With a fixed
// threshold just above a 720p I420 picture, stores go back to the system when freed, while
// the pictures on their way (1.4 MB at 720p, made thirty times a second) still reuse arena
// memory instead of costing fresh pages each time.
void tuneMallocForMedia();

} // namespace kv
