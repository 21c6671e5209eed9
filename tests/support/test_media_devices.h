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
};

class TestMediaDevices : public room::lk::media::MediaDevices {
public:
    explicit TestMediaDevices(TestMediaOptions options = {}) : m_options(std::move(options)) {}

    GstElement *createMicrophone() override;
    GstElement *createCamera(const room::VideoCaptureOptions &options) override;
    GstElement *createScreen(const QString &sourceId, const room::ScreenShareCaptureOptions &options) override;
    GstElement *createAudioOutput() override;

private:
    TestMediaOptions m_options;
};

} // namespace kv::test
