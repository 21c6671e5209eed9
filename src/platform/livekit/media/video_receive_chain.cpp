#include "platform/livekit/media/video_receive_chain.h"
#include "platform/livekit/e2ee/e2ee_elements.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/video_frame_sink.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kv::room::lk::media {
namespace {

// Until its first picture a stream asks its sender for a key frame, at most once a second:
// the first packets of a stream (its key frame among them) can pass before the stream is
// linked here, and the depayloader only asks again after a loss.
struct FirstPicture {
    std::atomic<bool> seen{false};
    std::atomic<gint64> askedAt{0};

    static GstPadProbeReturn onPacket(GstPad *pad, GstPadProbeInfo *, gpointer data)
    {
        auto *self = static_cast<FirstPicture *>(data);
        if (self->seen.load(std::memory_order_relaxed))
            return GST_PAD_PROBE_REMOVE;
        const gint64 now = g_get_monotonic_time();
        const gint64 asked = self->askedAt.load(std::memory_order_relaxed);
        if (asked == 0 || now - asked >= G_USEC_PER_SEC) {
            self->askedAt = now;
            // Upstream from here reaches the RTP session, which sends a PLI for it.
            GstStructure *request = gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, FALSE, nullptr);
            gst_pad_push_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request));
        }
        return GST_PAD_PROBE_OK;
    }
    static GstPadProbeReturn onFrame(GstPad *, GstPadProbeInfo *, gpointer data)
    {
        static_cast<FirstPicture *>(data)->seen = true;
        return GST_PAD_PROBE_REMOVE;
    }
};

// Key frame requests from the depayloader and the decoder ask for all headers, which the RTP
// session sends as a FIR; LiveKit's server answers PLIs only, so every request leaves as one.
GstPadProbeReturn askByPli(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM || !gst_event_has_name(event, "GstForceKeyUnit"))
        return GST_PAD_PROBE_OK;
    gboolean allHeaders = FALSE;
    if (!gst_structure_get_boolean(gst_event_get_structure(event), "all-headers", &allHeaders) || !allHeaders)
        return GST_PAD_PROBE_OK;
    GstStructure *plain = gst_structure_copy(gst_event_get_structure(event));
    gst_structure_set(plain, "all-headers", G_TYPE_BOOLEAN, FALSE, nullptr);
    gst_event_unref(event);
    GST_PAD_PROBE_INFO_DATA(info) = gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, plain);
    return GST_PAD_PROBE_OK;
}

} // namespace

VideoReceiveChain::VideoReceiveChain()
    : m_frames(std::make_unique<VideoFrameSink>())
{
    m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));

    // Half a second of packets (the count bounds it should timestamps be missing): enough for
    // a key frame burst; beyond that old packets go.
    GstElement *queue = makeLeakyQueue("rtp-queue", 1000, 500 * GST_MSECOND);
    GstElement *depay = makeElement("rtpvp8depay", "depayloader");
    setPropertyIfPresent(depay, "request-keyframe", TRUE);
    setPropertyIfPresent(depay, "wait-for-keyframe", TRUE);
    e2ee::registerElements();
    m_decrypt = makeElement("kvframedecrypt", "decrypt");
    g_object_set(m_decrypt, "active", FALSE, nullptr);
    GstElement *decoder = makeElement("vp8dec", "decoder");
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    // A broken frame (after loss) is dropped and a key frame asked for, never a pipeline error.
    g_object_set(decoder, "threads", std::clamp(cores / 2, 1, 4), "max-errors", -1, "discard-corrupted-frames", TRUE,
                 "automatic-request-sync-points", TRUE, nullptr);
    // VP8 is always I420, the format the frame sink takes as is: no converter in between, so
    // the decoder writes straight into the memory the sink offers.
    gst_bin_add_many(GST_BIN(m_bin), queue, depay, m_decrypt, decoder, m_frames->element(), nullptr);
    if (!gst_element_link_many(queue, depay, m_decrypt, decoder, m_frames->element(), nullptr))
        qCCritical(lcLkMedia) << "video receive chain: linking failed";
    addGhostPad(m_bin, queue, "sink", "sink");
    GstPad *entry = gst_element_get_static_pad(queue, "sink");
    gst_pad_add_probe(entry, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, askByPli, nullptr, nullptr);
    gst_object_unref(entry);

    // Shared by the two probes; the last one removed frees it.
    auto *first = new std::shared_ptr<FirstPicture>(std::make_shared<FirstPicture>());
    auto *second = new std::shared_ptr<FirstPicture>(*first);
    const auto release = [](gpointer data) { delete static_cast<std::shared_ptr<FirstPicture> *>(data); };
    GstPad *in = gst_element_get_static_pad(depay, "sink");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *info, gpointer data) {
        return FirstPicture::onPacket(pad, info, static_cast<std::shared_ptr<FirstPicture> *>(data)->get());
    }, first, release);
    gst_object_unref(in);
    GstPad *out = gst_element_get_static_pad(depay, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *pad, GstPadProbeInfo *info, gpointer data) {
        return FirstPicture::onFrame(pad, info, static_cast<std::shared_ptr<FirstPicture> *>(data)->get());
    }, second, release);
    gst_object_unref(out);
}

VideoReceiveChain::~VideoReceiveChain()
{
    gst_object_unref(m_bin);
}

} // namespace kv::room::lk::media
