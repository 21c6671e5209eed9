#pragma once
#include <QString>

#include <chrono>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace kv::room::lk::media {

// Where a room's remote sound goes, one per room:
// silence (a live source, so the path runs from the start) + inputs → "mixer" (audiomixer)
// → 48 kHz stereo → echo probe (named uniquely per instance, for the microphone's
// echo canceller) → convert → the device's audio output.
// Add bin() to the pipeline and bring it to PLAYING before starting a microphone chain
// with echo cancellation. Use on the GUI thread.
class AudioPlayback {
public:
    // Takes ownership of output (one "sink" pad of raw audio). remoteLatency: the largest
    // latency an input will bring (webrtcbin's jitter buffer); inputs joining later must
    // not arrive behind the mixer's schedule, or their sound is dropped.
    explicit AudioPlayback(GstElement *output, std::chrono::milliseconds remoteLatency = std::chrono::milliseconds(200));
    ~AudioPlayback();
    AudioPlayback(const AudioPlayback &) = delete;
    AudioPlayback &operator=(const AudioPlayback &) = delete;

    GstElement *bin() const { return m_bin; } // held by us
    QString echoProbeName() const { return m_probeName; }

    // A new sink pad on bin() for one more input (link an AudioReceiveChain's "src" to it),
    // usable while PLAYING.
    GstPad *addInput();
    // Gives back a pad from addInput, once nothing is linked to it any more.
    void removeInput(GstPad *input);

private:
    GstElement *m_bin = nullptr;
    GstElement *m_mixer = nullptr;
    QString m_probeName;
};

} // namespace kv::room::lk::media
