#pragma once
#include <gst/gst.h>

namespace kv::room::lk::media {

// A sink for a pad nobody wants (yet): takes any caps, never waits for the clock or for
// preroll, so whatever feeds it never blocks. Floating until added to a bin.
GstElement *makeDiscardSink(const char *name = nullptr);

} // namespace kv::room::lk::media
