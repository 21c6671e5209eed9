#include "platform/livekit/engine/sctp_input_gate.h"

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kv::room::lk {
namespace {

struct IdleWait {
    std::mutex mutex;
    std::condition_variable idle;
    int pending = 0;
};

GstPadProbeReturn dropData(GstPad *, GstPadProbeInfo *, gpointer)
{
    return GST_PAD_PROBE_DROP;
}

// Runs once the pad is in no push, on whichever thread sees that first.
GstPadProbeReturn reportIdle(GstPad *, GstPadProbeInfo *, gpointer data)
{
    IdleWait *wait = static_cast<std::shared_ptr<IdleWait> *>(data)->get();
    {
        std::lock_guard lock(wait->mutex);
        --wait->pending;
    }
    wait->idle.notify_all();
    return GST_PAD_PROBE_REMOVE;
}

void releaseIdleWait(gpointer data)
{
    // Each probe holds the wait alive until GStreamer lets go of it.
    delete static_cast<std::shared_ptr<IdleWait> *>(data);
}

// The pads that push into the SCTP decoders (a pad counts as busy only while it pushes, so
// the wait below must watch these rather than the decoders' own sink pads).
std::vector<GstPad *> sctpDecoderFeeds(GstElement *pipeline)
{
    std::vector<GstPad *> pads;
    GstIterator *it = gst_bin_iterate_all_by_element_factory_name(GST_BIN(pipeline), "sctpdec");
    const auto take = [](const GValue *item, gpointer data) {
        GstPad *sink = gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(item)), "sink");
        if (!sink)
            return;
        if (GstPad *feed = gst_pad_get_peer(sink))
            static_cast<std::vector<GstPad *> *>(data)->push_back(feed);
        gst_object_unref(sink);
    };
    while (gst_iterator_foreach(it, take, &pads) == GST_ITERATOR_RESYNC) {
        for (GstPad *pad : pads)
            gst_object_unref(pad);
        pads.clear();
        gst_iterator_resync(it);
    }
    gst_iterator_free(it);
    return pads;
}

} // namespace

void closeSctpInput(GstElement *pipeline)
{
    const std::vector<GstPad *> pads = sctpDecoderFeeds(pipeline);
    if (pads.empty())
        return;
    auto wait = std::make_shared<IdleWait>();
    wait->pending = int(pads.size());
    for (GstPad *pad : pads) {
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), dropData,
                          nullptr, nullptr);
        // Data already past the drop is still being decoded; wait for it to leave.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_IDLE, reportIdle, new std::shared_ptr<IdleWait>(wait),
                          releaseIdleWait);
        gst_object_unref(pad);
    }
    std::unique_lock lock(wait->mutex);
    // A decoder stuck in its chain call must not hang leaving; the stop goes on after a while.
    wait->idle.wait_for(lock, std::chrono::seconds(2), [&] { return wait->pending <= 0; });
}

} // namespace kv::room::lk
