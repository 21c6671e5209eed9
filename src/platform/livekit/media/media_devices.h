#pragma once
#include "platform/room_options.h"

#include <QString>

#include <memory>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// The seam through which a room gets its sources and its sound output; handed to the room
// at creation. Every create* returns a new floating element (usually a bin).
class MediaDevices {
public:
    virtual ~MediaDevices() = default;
    // One always "src" pad of raw media (any raw format, rate or size). Throws
    // kv::room::RoomError with a Dutch text when the device is missing
    // ("geen microfoon gevonden", "geen camera gevonden").
    virtual GstElement *createMicrophone() = 0;
    virtual GstElement *createCamera(const VideoCaptureOptions &options) = 0;
    // sourceId "screen:<index>" (that Qt screen's area of the X display) or
    // "window:<xid>" (that window), as kv::CaptureSourceId writes them.
    virtual GstElement *createScreen(const QString &sourceId, const ScreenShareCaptureOptions &options) = 0;
    // One "sink" pad taking raw audio: where remote sound is played.
    virtual GstElement *createAudioOutput() = 0;
};

// This desktop's devices: the PulseAudio (or PipeWire-Pulse) default source, the first V4L2
// camera, X11 screens and windows, PulseAudio playback (any audio sink when there is none).
std::shared_ptr<MediaDevices> systemMediaDevices();

} // namespace kv::room::lk::media
