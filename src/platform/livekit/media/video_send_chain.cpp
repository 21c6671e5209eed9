#include "platform/livekit/media/video_send_chain.h"
#include "platform/livekit/e2ee/e2ee_elements.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/qt_frame_memory.h"
#include "platform/livekit/media/video_frame_sink.h"
#include "platform/livekit/media/vp8_encoder_settings.h"

#include <algorithm>
#include <thread>

namespace kv::room::lk::media {

VideoSendChain::VideoSendChain(GstElement *source, int width, int height, int maxFps, int maxBitrate,
                               const std::optional<e2ee::FrameKey> &encryptWith)
    : m_preview(std::make_unique<VideoFrameSink>())
{
    m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    GstBin *bin = GST_BIN(m_bin);

    GstElement *rate = makeElement("videorate", "rate");
    g_object_set(rate, "drop-only", TRUE, "max-rate", maxFps, nullptr);
    GstElement *scale = makeElement("videoconvertscale", "scale");
    GstElement *fit = makeElement("capsfilter", "fit");
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "pixel-aspect-ratio",
                                        GST_TYPE_FRACTION, 1, 1, nullptr);
    GValue range = G_VALUE_INIT;
    g_value_init(&range, GST_TYPE_INT_RANGE);
    gst_value_set_int_range(&range, 16, width);
    gst_caps_set_value(caps, "width", &range);
    gst_value_set_int_range(&range, 16, height);
    gst_caps_set_value(caps, "height", &range);
    g_value_unset(&range);
    g_object_set(fit, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement *tee = makeElement("tee", "split");
    // Pictures are made (captured, converted) straight into memory Qt shows as it is, so the
    // preview takes them without a copy; the encoder only reads them.
    GstPad *split = gst_element_get_static_pad(tee, "sink");
    offerQtFrameMemory(split);
    gst_object_unref(split);

    // The preview's sink never blocks (it keeps the newest frame only), so it runs on the
    // capture thread: no queue and thread of its own.
    GstElement *previewSink = m_preview->element();

    m_gate = makeElement("valve", "gate");
    // One frame: when the encoder falls behind, the newest picture waits and older ones go
    // (each waiting 720p picture is 1.4 MB, and an older one only adds delay).
    GstElement *encodeQueue = makeLeakyQueue("encode-queue", 1, 0);
    m_encoder = makeElement("vp8enc", "encoder");
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    configureVp8Encoder(m_encoder, {maxBitrate, maxFps, vp8EncoderThreads(cores, width, height), 10});
    GstElement *encrypt = nullptr;
    GstElement *payloader = nullptr;
    if (encryptWith) {
        e2ee::registerElements();
        encrypt = makeElement("kvframeencrypt", "encrypt");
        e2ee::setElementKey(encrypt, *encryptWith);
        payloader = makeElement("kvvp8pay", "payloader");
    } else {
        payloader = makeElement("rtpvp8pay", "payloader");
        gst_util_set_object_arg(G_OBJECT(payloader), "picture-id-mode", "15-bit");
    }
    g_object_set(payloader, "pt", 96u, "mtu", 1200u, nullptr);

    gst_bin_add_many(bin, source, rate, scale, fit, tee, previewSink, m_gate, encodeQueue, m_encoder,
                     payloader, nullptr);
    bool linked = gst_element_link_many(source, rate, scale, fit, tee, nullptr)
                  && gst_element_link(tee, previewSink)
                  && gst_element_link_many(tee, m_gate, encodeQueue, m_encoder, nullptr);
    if (encrypt) {
        gst_bin_add(bin, encrypt);
        linked = linked && gst_element_link_many(m_encoder, encrypt, payloader, nullptr);
    } else {
        linked = linked && gst_element_link(m_encoder, payloader);
    }
    if (!linked)
        qCCritical(lcLkMedia) << "video send chain: linking failed";
    addGhostPad(m_bin, payloader, "src", "src");
    qCDebug(lcLkMedia) << "video send chain" << width << "x" << height << "@" << maxFps << "fps," << maxBitrate << "bit/s"
                      << (encrypt ? "(encrypted)" : "");
}

VideoSendChain::~VideoSendChain()
{
    gst_object_unref(m_bin);
}

void VideoSendChain::setMuted(bool muted)
{
    m_muted = muted;
    updateGate();
}

void VideoSendChain::setPaused(bool paused)
{
    m_paused = paused;
    updateGate();
}

// Compares with the valve's own state, so only a real change acts. Muted while already paused
// changes nothing, and unmuting then keeps the gate closed until the pause ends too.
void VideoSendChain::updateGate()
{
    const bool closed = m_muted || m_paused;
    gboolean wasClosed = FALSE;
    g_object_get(m_gate, "drop", &wasClosed, nullptr);
    if (bool(wasClosed) == closed)
        return;
    // Asked before the gate opens, so the first frame through is the key frame.
    if (!closed)
        requestKeyFrame();
    g_object_set(m_gate, "drop", closed, nullptr);
    qCDebug(lcLkMedia) << "video send chain" << (closed ? "stopped" : "resumed");
}

void VideoSendChain::requestKeyFrame()
{
    GstPad *pad = gst_element_get_static_pad(m_encoder, "src");
    // The same request webrtcbin's RTP session sends for a PLI or FIR.
    GstStructure *request = gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN, TRUE, nullptr);
    // An upstream event sent to a src pad enters the element that owns the pad, here the encoder.
    // The call takes the event, so only the pad is released.
    gst_pad_send_event(pad, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM, request));
    gst_object_unref(pad);
}

} // namespace kv::room::lk::media
