/*
 * Assembles the bin that turns received Opus packets into raw audio, and counts what the decoder
 * yields. The constructor links the elements in a row, hangs a pad probe on the decoder's output
 * and exposes both ends of the row as ghost pads. The probe runs on the streaming thread and adds
 * to a shared Counter, which decodedSamples() reads from outside, so the total needs no lock.
 */
#include "platform/livekit/media/audio_receive_chain.h"
#include "platform/livekit/e2ee/e2ee_elements.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/gst_util.h"

namespace kv::room::lk::media {

// Counts what the decoder puts out; lives as long as the pad probe that feeds it.
struct AudioReceiveChain::Counter {
    std::atomic<quint64> samples{0};
    std::atomic<int> rate{0};

    static GstPadProbeReturn onData(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        Counter *self = static_cast<std::shared_ptr<Counter> *>(data)->get();
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            // opusdec stamps every buffer with its duration.
            const GstClockTime duration = GST_BUFFER_DURATION(GST_PAD_PROBE_INFO_BUFFER(info));
            const int hz = self->rate.load(std::memory_order_relaxed);
            // A 20 ms buffer at 48000 Hz adds 20000000 * 48000 / 1000000000 = 960 samples. Nothing
            // is counted while the rate is unknown or when a buffer has no valid duration.
            if (hz > 0 && GST_CLOCK_TIME_IS_VALID(duration))
                self->samples += gst_util_uint64_scale_round(duration, guint64(hz), GST_SECOND);
        } else if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) {
            // Caps arrive ahead of the buffers they describe, so the rate is set in time. The
            // event keeps ownership of them: no unref here.
            GstCaps *caps = nullptr;
            gst_event_parse_caps(GST_PAD_PROBE_INFO_EVENT(info), &caps);
            int hz = 0;
            if (gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &hz))
                self->rate = hz;
        }
        return GST_PAD_PROBE_OK;
    }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<Counter> *>(data); }
};

AudioReceiveChain::AudioReceiveChain()
    : m_counter(std::make_shared<Counter>())
{
    m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));

    GstElement *queue = makeLeakyQueue("rtp-queue", 100, 200 * GST_MSECOND);
    GstElement *depay = makeElement("rtpopusdepay", "depayloader");
    // Must come before the next line: makeElement throws when no kvframedecrypt factory is
    // registered.
    e2ee::registerElements();
    m_decrypt = makeElement("kvframedecrypt", "decrypt");
    g_object_set(m_decrypt, "active", FALSE, nullptr);
    GstElement *decoder = makeElement("opusdec", "decoder");
    g_object_set(decoder, "plc", TRUE, "use-inband-fec", TRUE, nullptr);
    GstElement *convert = makeElement("audioconvert", "convert");
    GstElement *resample = makeElement("audioresample", "resample");
    // The mixer's own format, fixed here: its input pads then never renegotiate.
    GstElement *format = makeElement("capsfilter", "format");
    GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2");
    g_object_set(format, "caps", caps, nullptr);
    gst_caps_unref(caps);

    gst_bin_add_many(GST_BIN(m_bin), queue, depay, m_decrypt, decoder, convert, resample, format, nullptr);
    if (!gst_element_link_many(queue, depay, m_decrypt, decoder, convert, resample, format, nullptr))
        qCCritical(lcLkMedia) << "audio receive chain: linking failed";

    GstPad *decoded = gst_element_get_static_pad(decoder, "src");
    // The probe gets its own heap-allocated shared_ptr, so a bin that outlives this object still
    // has a valid counter to write to; release deletes it along with the probe.
    gst_pad_add_probe(decoded, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      &Counter::onData, new std::shared_ptr<Counter>(m_counter), &Counter::release);
    gst_object_unref(decoded);

    addGhostPad(m_bin, queue, "sink", "sink");
    addGhostPad(m_bin, format, "src", "src");
}

AudioReceiveChain::~AudioReceiveChain()
{
    gst_object_unref(m_bin);
}

quint64 AudioReceiveChain::decodedSamples() const
{
    return m_counter->samples.load(std::memory_order_relaxed);
}

} // namespace kv::room::lk::media
