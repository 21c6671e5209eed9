#pragma once

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// Encoder threads for one VP8 stream: one, as threads cost more CPU than they save time
// (several encoders with two threads each fill two cores and starve decoding); more only for
// frames above 720p on many cores.
int vp8EncoderThreads(int cores, int width, int height);

// Applies our real-time settings to a vp8enc: constant bitrate at maxBitrate (bit/s),
// lowest latency, resilient to loss, a key frame at least every keyFrameSeconds.
struct Vp8Settings {
    int maxBitrate = 0;
    int fps = 30;
    int threads = 1;
    int keyFrameSeconds = 10;
};
void configureVp8Encoder(GstElement *vp8enc, const Vp8Settings &settings);

} // namespace kv::room::lk::media
