#include "platform/livekit/media/audio_send_chain.h"
#include "platform/livekit/e2ee/e2ee_elements.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/gst_util.h"

#include <gst/rtp/gstrtphdrext.h>

#include <atomic>

namespace kv::room::lk::media {

// Read from the payloader's caps, which carry the SSRC webrtcbin chose for the stream.
struct AudioSendChain::Ssrc {
    std::atomic<quint32> value{0};

    static GstPadProbeReturn onEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
            return GST_PAD_PROBE_OK;
        GstCaps *caps = nullptr;
        gst_event_parse_caps(event, &caps);
        guint ssrc = 0;
        if (caps && !gst_caps_is_empty(caps) && gst_structure_get_uint(gst_caps_get_structure(caps, 0), "ssrc", &ssrc))
            static_cast<std::shared_ptr<Ssrc> *>(data)->get()->value = ssrc;
        return GST_PAD_PROBE_OK;
    }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<Ssrc> *>(data); }
};

AudioSendChain::AudioSendChain(GstElement *source, const AudioCaptureOptions &capture,
                               const AudioPublishOptions &publish, const QString &echoProbeName,
                               const std::optional<e2ee::FrameKey> &encryptWith)
    : m_ssrc(std::make_shared<Ssrc>())
{
    m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));

    GstElement *convert = makeElement("audioconvert", "convert");
    GstElement *resample = makeElement("audioresample", "resample");
    // webrtcdsp takes 8/16/32/48 kHz only and must run at the echo probe's rate; it cuts
    // the stream into the 10 ms blocks the canceller needs itself.
    GstElement *format = makeElement("capsfilter", "format");
    GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1");
    g_object_set(format, "caps", caps, nullptr);
    gst_caps_unref(caps);

    GstElement *dsp = makeElement("webrtcdsp", "dsp");
    g_object_set(dsp, "probe", echoProbeName.toUtf8().constData(), "echo-cancel", gboolean(capture.echoCancellation),
                 "noise-suppression", gboolean(capture.noiseSuppression), "gain-control",
                 gboolean(capture.autoGainControl), "high-pass-filter", gboolean(capture.highPassFilter), nullptr);
    // No webrtcdsp so far has a typing detector; take it when one appears.
    if (!setPropertyIfPresent(dsp, "typing-detection", capture.typingNoiseDetection) && capture.typingNoiseDetection)
        qCDebug(lcLkMedia) << "webrtcdsp offers no typing-noise detection";

    m_mute = makeElement("volume", "mute");
    // The level of what is sent rides along in each packet (RFC 6464): the server picks the
    // active speakers from it. Measured after the mute, so a muted microphone reads silent.
    GstElement *meter = makeElement("level", "sent-level");
    g_object_set(meter, "audio-level-meta", TRUE, "post-messages", FALSE, nullptr);
    GstElement *encoder = m_encoder = makeElement("opusenc", "encoder");
    gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
    gst_util_set_object_arg(G_OBJECT(encoder), "bitrate-type", "vbr");
    // Complexity 9, as WebRTC uses on desktops: the encoder's default 10 costs more for no
    // difference one hears in speech. The FEC is sized by the loss receivers report
    // (reportLoss), from none: a fixed expected loss made the encoder code redundancy on
    // clean paths too, and switch tonal sound to its costlier speech modes for it.
    g_object_set(encoder, "bitrate", publish.bitrate, "dtx", gboolean(publish.dtx), "inband-fec", TRUE,
                 "packet-loss-percentage", m_loss.percent(), "complexity", 9, nullptr);
    GstElement *payloader = makeElement("rtpopuspay", "payloader");
    g_object_set(payloader, "pt", 111u, "dtx", gboolean(publish.dtx), nullptr);
    if (GstElement *ext = gst_element_factory_make("rtphdrextclientaudiolevel", nullptr)) {
        gst_rtp_header_extension_set_id(GST_RTP_HEADER_EXTENSION(ext), kAudioLevelExtensionId);
        g_signal_emit_by_name(payloader, "add-extension", ext);
        gst_object_unref(ext);
    } else {
        qCWarning(lcLkMedia) << "no rtphdrextclientaudiolevel: the server will not hear us as speaking";
    }

    gst_bin_add_many(GST_BIN(m_bin), source, convert, resample, format, dsp, m_mute, meter, encoder, payloader,
                     nullptr);
    bool linked = gst_element_link_many(source, convert, resample, format, dsp, m_mute, meter, encoder, nullptr);
    if (encryptWith) {
        e2ee::registerElements();
        GstElement *encrypt = makeElement("kvframeencrypt", "encrypt");
        e2ee::setElementKey(encrypt, *encryptWith);
        gst_bin_add(GST_BIN(m_bin), encrypt);
        linked = linked && gst_element_link_many(encoder, encrypt, payloader, nullptr);
    } else {
        linked = linked && gst_element_link(encoder, payloader);
    }
    if (!linked)
        qCCritical(lcLkMedia) << "audio send chain: linking failed";
    addGhostPad(m_bin, payloader, "src", "src");
    GstPad *out = gst_element_get_static_pad(payloader, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Ssrc::onEvent, new std::shared_ptr<Ssrc>(m_ssrc),
                      &Ssrc::release);
    gst_object_unref(out);
}

AudioSendChain::~AudioSendChain()
{
    gst_object_unref(m_bin);
}

quint32 AudioSendChain::ssrc() const
{
    return m_ssrc->value.load(std::memory_order_relaxed);
}

void AudioSendChain::reportLoss(int fractionLost)
{
    ++m_lossReports;
    const int before = m_loss.percent();
    if (m_loss.report(fractionLost) == before)
        return;
    g_object_set(m_encoder, "packet-loss-percentage", m_loss.percent(), nullptr);
    qCDebug(lcLkMedia) << "audio FEC for" << m_loss.percent() << "% loss";
}

void AudioSendChain::setMuted(bool muted)
{
    m_muted = muted;
    g_object_set(m_mute, "mute", gboolean(muted), nullptr);
    qCDebug(lcLkMedia) << "microphone" << (muted ? "muted" : "unmuted");
}

} // namespace kv::room::lk::media
