#pragma once
#include "platform/livekit/media/media_devices.h"

#include <QByteArray>
#include <QString>

namespace kv::test {

// Media devices without hardware: live test patterns and tones, an X display of our own
// for screens, and sound into a fakesink or a private PulseAudio server.
struct TestMediaOptions {
    bool camera = true;     // false: createCamera throws like a machine without one
    bool microphone = true; // false: createMicrophone throws
    QByteArray xDisplay;    // screens and windows are captured from it; empty: a test pattern
    QString pulseServer;    // sound goes to this PulseAudio server; empty: a fakesink
    int toneHz = 440;
    // Sources as cheap to make as the Node peer's, so that a measurement sees the client's own
    // work: the default camera shows a bar crossing a still background instead of the bouncing
    // ball (which costs about a tenth of a core at 720p30), and the tone comes at the send
    // chain's own rate and channels (48 kHz mono), not at 44.1 kHz stereo to be converted.
    bool cheapSources = false;
    // Listed devices; creating one by id gives a source of its own (another pattern or tone),
    // "" gives the default one above. Empty lists: nothing listed, the default still works.
    QList<DeviceInfo> microphones;
    QList<DeviceInfo> cameras;
};

class TestMediaDevices : public room::lk::media::MediaDevices {
public:
    explicit TestMediaDevices(TestMediaOptions options = {}) : m_options(std::move(options)) {}

    GstElement *createMicrophone(const QString &deviceId) override;
    GstElement *createCamera(const room::VideoCaptureOptions &options, const QString &deviceId) override;
    GstElement *createScreen(const QString &sourceId, const room::ScreenShareCaptureOptions &options) override;
    GstElement *createAudioOutput(const QString &deviceId) override;
    QList<DeviceInfo> list(DeviceKind kind) override;

    // Plugging in and out, told through notifier() as the platform's monitor would.
    void plug(DeviceKind kind, const DeviceInfo &device);
    void unplug(DeviceKind kind, const QString &id);

private:
    TestMediaOptions m_options;
};

} // namespace kv::test
