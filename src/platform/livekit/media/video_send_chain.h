#pragma once
#include "platform/livekit/e2ee/frame_key.h"

#include <memory>
#include <optional>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

class VideoFrameSink;

// Camera or screen to VP8 RTP, as one bin with a "src" pad for a webrtcbin sink pad:
// source → rate limit → I420 fitted inside width × height (aspect kept, never enlarged)
// → tee → (a) preview, a leaky branch into a VideoFrameSink that never holds up sending,
//       → (b) gate → "encoder" (vp8enc, real time, CBR) → "payloader" (rtpvp8pay, pt 96).
// With a frame key the encoded frames are encrypted ("encrypt", kvframeencrypt) and packed
// by our own payloader (kvvp8pay), which never parses what follows the clear header. A force-key-unit event arriving
// upstream at "src" (webrtcbin's answer to a PLI or FIR) reaches the encoder.
// Use on the GUI thread.
class VideoSendChain {
public:
    // Takes ownership of source (a floating element with an always "src" pad of raw video).
    VideoSendChain(GstElement *source, int width, int height, int maxFps, int maxBitrate,
                   const std::optional<e2ee::FrameKey> &encryptWith = std::nullopt);
    ~VideoSendChain();
    VideoSendChain(const VideoSendChain &) = delete;
    VideoSendChain &operator=(const VideoSendChain &) = delete;

    // Held by us; add it to the pipeline (running_pipeline.h) and link its "src".
    GstElement *bin() const { return m_bin; }
    VideoFrameSink *preview() const { return m_preview.get(); }

    // Muted: the user switched the camera off. Paused: nobody receives the stream.
    // Either stops encoding and sending; the preview keeps running. Resuming starts with
    // a key frame.
    void setMuted(bool muted);
    void setPaused(bool paused);
    bool isMuted() const { return m_muted; }
    bool isPaused() const { return m_paused; }
    void requestKeyFrame();

private:
    void updateGate();

    GstElement *m_bin = nullptr;
    GstElement *m_gate = nullptr;
    GstElement *m_encoder = nullptr;
    std::unique_ptr<VideoFrameSink> m_preview;
    bool m_muted = false;
    bool m_paused = false;
};

} // namespace kv::room::lk::media
