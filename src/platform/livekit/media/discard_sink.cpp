/*
 * Sets up a fakesink that also holds on to no last buffer and sends no QoS events upstream.
 */
#include "platform/livekit/media/discard_sink.h"
#include "platform/livekit/media/gst_util.h"

namespace kv::room::lk::media {

GstElement *makeDiscardSink(const char *name)
{
    GstElement *sink = makeElement("fakesink", name);
    g_object_set(sink, "async", FALSE, "sync", FALSE, "enable-last-sample", FALSE, "qos", FALSE, nullptr);
    return sink;
}

} // namespace kv::room::lk::media
