#include "platform/livekit/media/vp8_encoder_settings.h"

#include <gst/gst.h>

#include <algorithm>

namespace kv::room::lk::media {

int vp8EncoderThreads(int cores, int width, int height)
{
    const long pixels = long(width) * height;
    if (pixels >= 1920L * 1080 && cores > 8)
        return 8;
    if (pixels >= 1280L * 720 && cores > 4)
        return 3;
    if (pixels >= 640L * 480 && cores > 3)
        return 2;
    return 1;
}

void configureVp8Encoder(GstElement *vp8enc, const Vp8Settings &settings)
{
    // deadline 1 = real time. cpu-used -6 (as browsers use on desktops) lets libvpx pick its
    // speed from the time each frame may take; for one 720p30 stream on two loaded cores it
    // cost less than the fixed speed 8 (about 9 % of a core above capture against 16 %).
    // With several small layers (simulcast) a fixed speed is cheaper: -6 fills the time left.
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
