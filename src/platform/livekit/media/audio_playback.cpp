#include "platform/livekit/media/audio_playback.h"
#include "platform/livekit/livekit_log.h"
#include "platform/livekit/media/gst_util.h"

#include <atomic>

namespace kv::room::lk::media {

namespace {

QString uniqueProbeName()
{
    static std::atomic<int> next{0};
    return QStringLiteral("kv-echo-probe-%1").arg(next++);
}

} // namespace

AudioPlayback::AudioPlayback(GstElement *output, std::chrono::milliseconds remoteLatency)
    : m_probeName(uniqueProbeName())
{
    m_bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));

    // 10 ms of silence per buffer keeps the mixer's own latency small.
    GstElement *silence = makeElement("audiotestsrc", "silence");
    g_object_set(silence, "is-live", TRUE, "samplesperbuffer", 480, nullptr);
    gst_util_set_object_arg(G_OBJECT(silence), "wave", "silence");
    // force-live: when the mixer stops waiting and no input has brought anything yet (all
    // inactive, e.g. a loaded machine starting a call), audiomixer 1.22 would otherwise take
    // that for the end of the stream and stay silent for the rest of the call.
    m_mixer = gst_element_factory_make_full("audiomixer", "name", "mixer", "force-live", TRUE, nullptr);
    if (!m_mixer)
        m_mixer = makeElement("audiomixer", "mixer"); // throws the usual error when it is missing
    g_object_set(m_mixer, "ignore-inactive-pads", TRUE, "min-upstream-latency",
                 guint64(std::chrono::nanoseconds(remoteLatency).count()), nullptr);
    GstElement *format = makeElement("capsfilter", "format");
    GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2");
    g_object_set(format, "caps", caps, nullptr);
    gst_caps_unref(caps);
    GstElement *probe = makeElement("webrtcechoprobe", m_probeName.toUtf8().constData());
    GstElement *convert = makeElement("audioconvert", "convert");
    GstElement *resample = makeElement("audioresample", "resample");

    gst_bin_add_many(GST_BIN(m_bin), silence, m_mixer, format, probe, convert, resample, output, nullptr);
    if (!gst_element_link_many(silence, m_mixer, format, probe, convert, resample, output, nullptr))
        qCCritical(lcLkMedia) << "audio playback: linking failed";
    qCDebug(lcLkMedia) << "audio playback with echo probe" << m_probeName;
}

AudioPlayback::~AudioPlayback()
{
    gst_object_unref(m_bin);
}

GstPad *AudioPlayback::addInput()
{
    GstPad *mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
    GstPad *input = gst_ghost_pad_new(nullptr, mixerPad);
    gst_object_unref(mixerPad);
    if (GST_STATE(m_bin) > GST_STATE_READY)
        gst_pad_set_active(input, TRUE);
    gst_element_add_pad(m_bin, input);
    return input;
}

void AudioPlayback::removeInput(GstPad *input)
{
    if (!input || GST_OBJECT_PARENT(input) != GST_OBJECT(m_bin))
        return;
    GstPad *mixerPad = gst_ghost_pad_get_target(GST_GHOST_PAD(input));
    gst_element_remove_pad(m_bin, input);
    if (mixerPad) {
        gst_element_release_request_pad(m_mixer, mixerPad);
        gst_object_unref(mixerPad);
    }
}

} // namespace kv::room::lk::media
