#pragma once
#include "platform/room_options.h"

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// A floating bin around a camera element (v4l2src) with one "src" pad of raw video.
// Cameras offer raw video or MJPEG: it asks for the wanted size and rate first, then for
// anything no larger, then for anything at all, and decodes whatever comes.
// Takes ownership of device.
GstElement *makeCameraSource(GstElement *device, const VideoCaptureOptions &options);

} // namespace kv::room::lk::media
