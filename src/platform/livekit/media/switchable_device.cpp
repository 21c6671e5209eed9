#include "platform/livekit/media/switchable_device.h"
#include "platform/livekit/livekit_log.h"

#include <gst/gst.h>

namespace kv::room::lk::media {

namespace {

const char *kDeviceKey = "kv-device"; // the bin's current device element

const char *padName(SwitchableDevice::Direction direction)
{
    return direction == SwitchableDevice::Direction::Source ? "src" : "sink";
}

GstElement *currentDevice(GstElement *bin)
{
    return static_cast<GstElement *>(g_object_get_data(G_OBJECT(bin), kDeviceKey));
}

// Swaps the device inside bin; the caller makes sure no data meets the pads meanwhile.
void swap(GstElement *bin, GstElement *next, const char *pad)
{
    GstPad *ghost = gst_element_get_static_pad(bin, pad);
    if (GstElement *old = currentDevice(bin)) {
        gst_element_set_locked_state(old, TRUE);
        gst_element_set_state(old, GST_STATE_NULL);
        gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), nullptr);
        gst_bin_remove(GST_BIN(bin), old);
    }
    gst_bin_add(GST_BIN(bin), next);
    g_object_set_data(G_OBJECT(bin), kDeviceKey, next);
    GstPad *target = gst_element_get_static_pad(next, pad);
    if (!target || !gst_ghost_pad_set_target(GST_GHOST_PAD(ghost), target))
        qCCritical(lcLkMedia) << "device switch: the new device has no" << pad << "pad";
    if (target)
        gst_object_unref(target);
    gst_object_unref(ghost);
    gst_element_sync_state_with_parent(next);
}

struct SinkSwap {
    GstElement *bin;
    GstElement *next;
};

} // namespace

SwitchableDevice::SwitchableDevice(Direction direction, GstElement *device)
    : m_direction(direction)
{
    m_bin = gst_bin_new(nullptr);
    gst_object_ref(m_bin); // ours; the floating one goes to the parent
    GstPad *ghost = gst_ghost_pad_new_no_target(padName(direction),
                                                direction == Direction::Source ? GST_PAD_SRC : GST_PAD_SINK);
    gst_element_add_pad(m_bin, ghost);
    swap(m_bin, GST_ELEMENT(device), padName(direction));
}

SwitchableDevice::~SwitchableDevice()
{
    gst_object_unref(m_bin);
}

void SwitchableDevice::replace(GstElement *device)
{
    const char *pad = padName(m_direction);
    GstPad *ghost = gst_element_get_static_pad(m_bin, pad);
    GstPad *upstream = m_direction == Direction::Sink ? gst_pad_get_peer(ghost) : nullptr;
    gst_object_unref(ghost);
    if (!upstream || GST_STATE(m_bin) != GST_STATE_PLAYING) {
        // A source stopping only stops its own thread; a sink nobody feeds can go at once.
        if (upstream)
            gst_object_unref(upstream);
        swap(m_bin, device, pad);
        qCDebug(lcLkMedia) << "device switched";
        return;
    }
    // A sink stopped under a running stream would stop the stream's thread with it: the swap
    // happens in that thread while it waits at the sink's door.
    auto *job = new SinkSwap{GST_ELEMENT(gst_object_ref(m_bin)), GST_ELEMENT(gst_object_ref_sink(device))};
    gst_pad_add_probe(
        upstream, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM,
        [](GstPad *, GstPadProbeInfo *, gpointer data) -> GstPadProbeReturn {
            auto *job = static_cast<SinkSwap *>(data);
            if (job->next) {
                // gst_bin_add takes the floating reference we sank above: give it one back.
                g_object_force_floating(G_OBJECT(job->next));
                swap(job->bin, std::exchange(job->next, nullptr), "sink");
                qCDebug(lcLkMedia) << "output switched";
            }
            return GST_PAD_PROBE_REMOVE;
        },
        job,
        [](gpointer data) {
            auto *job = static_cast<SinkSwap *>(data);
            if (job->next)
                gst_object_unref(job->next);
            gst_object_unref(job->bin);
            delete job;
        });
    gst_object_unref(upstream);
}

} // namespace kv::room::lk::media
