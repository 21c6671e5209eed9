#pragma once

namespace kv::room::lk::media {

// Gives the pages of memory freed so far back to the system, soon, on a thread of its own.
//
// For when a decoder has gone: its reference pictures (some 8 MB at 720p) were made on its
// stream's streaming thread and so lie in that thread's malloc arena, which no other stream
// uses and which keeps them resident (its free top stays below the trim threshold that
// picture-sized blocks raise, and small chunks still in use pin the rest).
void returnFreedMemorySoon();

} // namespace kv::room::lk::media
