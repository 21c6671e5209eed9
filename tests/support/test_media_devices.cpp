#include "test_media_devices.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/x11_capture_source.h"
#include "platform/room_client.h"

#include <gst/gst.h>

namespace kv::test {

namespace {

GstElement *movingPattern(int width, int height, int fps)
{
    GstElement *source = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(source, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "pattern", "ball");
    const QByteArray caps = QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1")
                                .arg(width)
                                .arg(height)
                                .arg(fps)
                                .toLatin1();
    return room::lk::media::makeFilteredSource(source, caps.constData());
}

} // namespace

GstElement *TestMediaDevices::createMicrophone()
{
    if (!m_options.microphone)
        throw room::RoomError("geen microfoon gevonden");
    GstElement *tone = gst_element_factory_make("audiotestsrc", nullptr);
    g_object_set(tone, "is-live", TRUE, "freq", double(m_options.toneHz), "volume", 0.5, nullptr);
    gst_util_set_object_arg(G_OBJECT(tone), "wave", "sine");
    // Not the 48 kHz the send chain works at, so its conversion is exercised too.
    return room::lk::media::makeFilteredSource(tone, "audio/x-raw,rate=44100,channels=2");
}

GstElement *TestMediaDevices::createCamera(const room::VideoCaptureOptions &options)
{
    if (!m_options.camera)
        throw room::RoomError("geen camera gevonden");
    return movingPattern(options.width, options.height, options.maxFps);
}

GstElement *TestMediaDevices::createScreen(const QString &sourceId, const room::ScreenShareCaptureOptions &options)
{
    const auto id = CaptureSourceId::parse(sourceId);
    if (!id)
        throw room::RoomError("onbekende schermbron");
    if (m_options.xDisplay.isEmpty())
        return movingPattern(1280, 800, options.maxFps);
    // Screen 0 is the whole display (endx/endy 0 mean "to the edge").
    return room::lk::media::makeX11CaptureSource(m_options.xDisplay, *id, QRect(), options.maxFps);
}

GstElement *TestMediaDevices::createAudioOutput()
{
    if (m_options.pulseServer.isEmpty()) {
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
        return sink;
    }
    GstElement *sink = gst_element_factory_make("pulsesink", nullptr);
    g_object_set(sink, "server", m_options.pulseServer.toUtf8().constData(), nullptr);
    return sink;
}

} // namespace kv::test
