/*
 * Builds GStreamer elements that stand in for cameras, microphones, screens and speakers, as
 * chosen by the options. The lists in the options serve both list() and the create methods: a
 * device's position there decides which tone or picture it gives. plug() and unplug() edit those
 * lists and then signal the change, so later calls see the new state. An element already created
 * isn't touched by that.
 */
#include "test_media_devices.h"
#include "platform/livekit/media/gst_util.h"
#include "platform/livekit/media/x11_capture_source.h"
#include "platform/room_client.h"

#include <gst/gst.h>

namespace kv::test {

namespace {

// Makes a live video source pinned to one size and rate by caps: 1280, 720 and 30 give
// "width=1280,height=720,framerate=30/1". scroll is the horizontal shift in pixels per frame; 0
// leaves movement to the pattern itself.
GstElement *movingPattern(int width, int height, int fps, const char *pattern = "ball", int scroll = 0)
{
    GstElement *source = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(source, "is-live", TRUE, "horizontal-speed", scroll, nullptr);
    // The pattern property is an enum; this helper converts the name to its value, which
    // g_object_set wouldn't do with a string.
    gst_util_set_object_arg(G_OBJECT(source), "pattern", pattern);
    const QByteArray caps = QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,framerate=%3/1")
                                .arg(width)
                                .arg(height)
                                .arg(fps)
                                .toLatin1();
    return room::lk::media::makeFilteredSource(source, caps.constData());
}

// Where id stands in list, or -1.
int indexOf(const QList<DeviceInfo> &list, const QString &id)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].id == id)
            return i;
    }
    return -1;
}

} // namespace

QList<DeviceInfo> TestMediaDevices::list(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Microphone: return m_options.microphones;
    case DeviceKind::Camera: return m_options.cameras;
    case DeviceKind::Speaker: return {};
    }
    return {};
}

void TestMediaDevices::plug(DeviceKind kind, const DeviceInfo &device)
{
    (kind == DeviceKind::Camera ? m_options.cameras : m_options.microphones).append(device);
    emit notifier()->changed();
}

// Removes every entry with this id, and signals even when there was none. Later entries move up
// one place, so a microphone that was second and is now first gives 880 Hz instead of 1760 when
// created again (toneHz 440).
void TestMediaDevices::unplug(DeviceKind kind, const QString &id)
{
    auto &list = kind == DeviceKind::Camera ? m_options.cameras : m_options.microphones;
    list.removeIf([&](const DeviceInfo &d) { return d.id == id; });
    emit notifier()->changed();
}

GstElement *TestMediaDevices::createMicrophone(const QString &deviceId)
{
    if (!m_options.microphone)
        throw room::RoomError("geen microfoon gevonden");
    // The -1 for an empty id also serves the octave shift below: with toneHz 440, no id gives 440
    // * 1, the first listed microphone 440 * 2 = 880 and the second 440 * 4 = 1760 Hz.
    const int index = deviceId.isEmpty() ? -1 : indexOf(m_options.microphones, deviceId);
    if (!deviceId.isEmpty() && index < 0)
        throw room::RoomError("microfoon niet gevonden");
    GstElement *tone = gst_element_factory_make("audiotestsrc", nullptr);
    // Each listed microphone an octave above the default tone and the one before.
    const double hz = m_options.toneHz * double(1 << (index + 1));
    // freq and volume are read from varargs as doubles, so both values must be passed as doubles;
    // an int here would be misread.
    g_object_set(tone, "is-live", TRUE, "freq", hz, "volume", 0.5, nullptr);
    gst_util_set_object_arg(G_OBJECT(tone), "wave", "sine");
    if (m_options.cheapSources)
        return room::lk::media::makeFilteredSource(tone, "audio/x-raw,rate=48000,channels=1");
    // Not the 48 kHz the send chain works at, so its conversion is exercised too.
    return room::lk::media::makeFilteredSource(tone, "audio/x-raw,rate=44100,channels=2");
}

GstElement *TestMediaDevices::createCamera(const room::VideoCaptureOptions &options, const QString &deviceId)
{
    if (!m_options.camera)
        throw room::RoomError("geen camera gevonden");
    // cheapSources changes only the default camera; a listed one keeps its own pattern below.
    if (deviceId.isEmpty() && m_options.cheapSources)
        return movingPattern(options.width, options.height, options.maxFps, "bar", 4);
    if (deviceId.isEmpty())
        return movingPattern(options.width, options.height, options.maxFps);
    const int index = indexOf(m_options.cameras, deviceId);
    if (index < 0)
        throw room::RoomError("camera niet gevonden");
    // Another picture for each listed camera; the second also at another size, as two real
    // cameras would be.
    static const char *patterns[] = {"smpte", "snow", "checkers-8", "circular"};
    // Odd positions get half the size. Asked for 1280x720, position 0 gives "smpte" at 1280x720
    // and position 1 "snow" at 640x360; position 4 starts the patterns over.
    const int width = index % 2 ? options.width / 2 : options.width;
    const int height = index % 2 ? options.height / 2 : options.height;
    return movingPattern(width, height, options.maxFps, patterns[index % 4]);
}

GstElement *TestMediaDevices::createScreen(const QString &sourceId, const room::ScreenShareCaptureOptions &options)
{
    // Parsed even when only a test pattern follows, so a malformed id fails with or without an X
    // display.
    const auto id = CaptureSourceId::parse(sourceId);
    if (!id)
        throw room::RoomError("onbekende schermbron");
    if (m_options.xDisplay.isEmpty())
        return movingPattern(1280, 800, options.maxFps);
    // Screen 0 is the whole display (endx/endy 0 mean "to the edge").
    return room::lk::media::makeX11CaptureSource(m_options.xDisplay, *id, QRect(), options.maxFps);
}

GstElement *TestMediaDevices::createAudioOutput(const QString &)
{
    if (m_options.pulseServer.isEmpty()) {
        GstElement *sink = gst_element_factory_make("fakesink", nullptr);
        // sync makes the sink consume sound at clock speed, as a real output would; without async
        // the pipeline doesn't wait for a first buffer here before it can pause or play.
        g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
        return sink;
    }
    GstElement *sink = gst_element_factory_make("pulsesink", nullptr);
    g_object_set(sink, "server", m_options.pulseServer.toUtf8().constData(), nullptr);
    return sink;
}

} // namespace kv::test
