#include "platform/livekit/media/vp8_encoder_settings.h"

#include <gst/gst.h>

#include <algorithm>

namespace kv::room::lk::media {

int vp8EncoderThreads(int cores, int width, int height)
{
    const long pixels = long(width) * height;
    if (pixels >= 1920L * 1080 && cores > 8)
        return 8;
    // Below that one thread on any machine: libvpx's row threads wait for each other by
    // spinning, so three threads cost a third more CPU than one (720p30 of the bench's picture:
    // 4.3 against 3.1 s per 20 s, the picture's making included) for the same quality and
    // bitrate, and one thread still encodes a hard 720p frame (a scrolling test chart at the
    // full bitrate) in about 8 ms.
    return 1;
}

void configureVp8Encoder(GstElement *vp8enc, const Vp8Settings &settings)
{
    // deadline 1 = real time. In real time a negative cpu-used is a fixed speed: -6 is speed 6,
    // as browsers use on desktops. A positive value lets libvpx slow down until encoding fills
    // (16 - n) / 16 of each frame's time, which on two cores cost more (8 that way: 16 % of a
    // core above capture against 9 %); faster fixed speeds (-8 to -12) were no cheaper for a
    // nearly still 720p30 picture and cost compression.
    // lag-in-frames 0: no look-ahead buffering. Buffer sizes are in milliseconds.
    // static-threshold 1: blocks that did not change at all are skipped, not searched again
    // (a quarter less encoding time for a 720p30 picture on a still background).
    gst_util_set_object_arg(G_OBJECT(vp8enc), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(vp8enc), "error-resilient", "default");
    g_object_set(vp8enc, "deadline", gint64(1), "cpu-used", -6, "threads", settings.threads, "lag-in-frames", 0,
                 "target-bitrate", settings.maxBitrate, "keyframe-max-dist", std::max(1, settings.fps * settings.keyFrameSeconds),
                 "buffer-size", 1000, "buffer-initial-size", 500, "buffer-optimal-size", 600, "undershoot", 100,
                 "overshoot", 15, "min-quantizer", 2, "max-quantizer", 56, "dropframe-threshold", 30, "static-threshold", 1,
                 nullptr);
}

} // namespace kv::room::lk::media
