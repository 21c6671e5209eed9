#pragma once
#include <QString>
#include <optional>

namespace kv::room {

struct VideoCaptureOptions {
    int width = 1280;
    int height = 720;
    int maxFps = 30;
    int maxBitrate = 1'700'000;
    bool userFacing = true;
};

// A screen share's capture settings; also the room's default for screen shares.
struct ScreenShareCaptureOptions {
    int width = 1920;
    int height = 1080;
    int maxFps = 15;
    int maxBitrate = 2'500'000;
    bool captureAudio = false;
};

struct AudioCaptureOptions {
    bool echoCancellation = true;
    bool noiseSuppression = true;
    bool autoGainControl = true;
    bool highPassFilter = false;
    bool typingNoiseDetection = true;
};

struct VideoPublishOptions {
    QString codec = QStringLiteral("vp8");
    bool simulcast = true;
    QString backupCodec = QStringLiteral("vp8"); // dropped by the client while E2EE is on
    bool backupSimulcast = true;
};

struct AudioPublishOptions {
    bool dtx = true;
    bool red = true;
    int bitrate = 48'000;
};

// Shared-key frame encryption: one key text for everybody, AES-GCM, key index 0,
// PBKDF2 with LiveKit's default salt.
struct E2eeOptions {
    QString sharedKey;
    enum class Type { Gcm } type = Type::Gcm;
};

// The devices the user picked, by their stable ids; "" for the system's default.
struct DeviceChoices {
    QString microphone;
    QString camera;
    QString speaker;
};

struct RoomOptions {
    VideoCaptureOptions camera;
    ScreenShareCaptureOptions screenShare;
    AudioCaptureOptions audio;
    VideoPublishOptions videoPublish;
    AudioPublishOptions audioPublish;
    bool adaptiveStream = true;
    bool dynacast = true;
    std::optional<E2eeOptions> e2ee;
    DeviceChoices devices;
};

} // namespace kv::room
