#pragma once
#include <memory>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

class VideoFrameSink;

// VP8 RTP (as a webrtcbin src pad gives it) to frames, as one bin with a "sink" pad:
// leaky queue (webrtcbin is never held up; decoding runs on the queue's thread)
// → "depayloader" (rtpvp8depay) → "decrypt" (kvframedecrypt, inactive until the room
// switches it on for an encrypted track) → "decoder" (vp8dec) → convert (pass-through for I420)
// → the VideoFrameSink. After loss the depayloader asks upstream for a key frame.
// Use on the GUI thread.
class VideoReceiveChain {
public:
    VideoReceiveChain();
    ~VideoReceiveChain();
    VideoReceiveChain(const VideoReceiveChain &) = delete;
    VideoReceiveChain &operator=(const VideoReceiveChain &) = delete;

    GstElement *bin() const { return m_bin; } // held by us
    VideoFrameSink *frames() const { return m_frames.get(); }
    GstElement *decrypt() const { return m_decrypt; } // held by the bin

private:
    GstElement *m_bin = nullptr;
    GstElement *m_decrypt = nullptr;
    std::unique_ptr<VideoFrameSink> m_frames;
};

} // namespace kv::room::lk::media
