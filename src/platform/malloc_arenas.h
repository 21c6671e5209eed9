#pragma once

namespace kv {

// Caps how many malloc arenas the process's threads spread over. Called first thing in
// main(), before any thread starts.
//
// glibc gives each thread that allocates while another holds an arena one of its own, up to
// eight per core. A call runs some fifty threads (GStreamer's streaming threads, libnice,
// SCTP, the decoders), and the 1.4 MB pictures they allocate leave free holes in each arena
// that no other thread can reuse. With one arena a call's peak was about 3 MB lower (medians of
// interleaved runs), its CPU time the same within what a loaded machine lets one measure.
void limitMallocArenas();

} // namespace kv
