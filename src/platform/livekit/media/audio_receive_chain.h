#pragma once
#include <QtGlobal>

#include <memory>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// Opus RTP (as a webrtcbin src pad gives it) to raw audio, as one bin with a "sink" and a
// "src" pad: leaky queue (webrtcbin is never held up) → rtpopusdepay → "decrypt"
// (kvframedecrypt, inactive until the room switches it on for an encrypted track) → opusdec (loss
// concealment, in-band FEC) → 48 kHz stereo S16, the format AudioPlayback mixes in
// (AudioPlayback::addInput). Use on the GUI thread.
class AudioReceiveChain {
public:
    AudioReceiveChain();
    ~AudioReceiveChain();
    AudioReceiveChain(const AudioReceiveChain &) = delete;
    AudioReceiveChain &operator=(const AudioReceiveChain &) = delete;

    GstElement *bin() const { return m_bin; } // held by us
    quint64 decodedSamples() const;           // per channel, since creation
    GstElement *decrypt() const { return m_decrypt; } // held by the bin

private:
    struct Counter;
    GstElement *m_bin = nullptr;
    GstElement *m_decrypt = nullptr;
    std::shared_ptr<Counter> m_counter;
};

} // namespace kv::room::lk::media
