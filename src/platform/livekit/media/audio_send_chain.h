#pragma once
#include "core/expected_loss.h"
#include "platform/livekit/e2ee/frame_key.h"
#include "platform/room_options.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

typedef struct _GstElement GstElement;

namespace kv::room::lk::media {

// Microphone to Opus RTP, as one bin with a "src" pad for a webrtcbin sink pad:
// source → 48 kHz mono → "dsp" (webrtcdsp: echo cancellation against the playback's echo
// probe, noise suppression, gain control, as the options ask) → mute → "sent-level" (level,
// stamping each buffer with its level for the RFC 6464 header extension) → "encoder" (opusenc,
// 20 ms frames, in-band FEC for the loss the receiver reports, DTX when asked)
// → ["encrypt" (kvframeencrypt) with a frame key]
// → "payloader" (rtpopuspay, pt 111).
// With echo cancellation on, the echo probe named echoProbeName (AudioPlayback) must exist
// when this bin starts, and no other running chain may hold it: webrtcdsp fails otherwise.
// Use on the GUI thread.
class AudioSendChain {
public:
    // The id our packets carry the audio level extension under (the offer announces it).
    static constexpr unsigned kAudioLevelExtensionId = 1;

    // Takes ownership of source (a floating element with an always "src" pad of raw audio).
    AudioSendChain(GstElement *source, const AudioCaptureOptions &capture, const AudioPublishOptions &publish,
                   const QString &echoProbeName, const std::optional<e2ee::FrameKey> &encryptWith = std::nullopt);
    ~AudioSendChain();
    AudioSendChain(const AudioSendChain &) = delete;
    AudioSendChain &operator=(const AudioSendChain &) = delete;

    GstElement *bin() const { return m_bin; } // held by us

    // Muted: silence is encoded instead of the microphone (with DTX that is a trickle of
    // comfort-noise packets); the stream's timing goes on, so unmuting needs no renegotiation.
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }

    // The SSRC our packets leave with, once the stream is negotiated (0 before).
    quint32 ssrc() const;
    // A receiver's report on our stream (fraction lost in 256ths, as RTCP has it): the
    // encoder's in-band FEC is set for the loss that follows from the reports so far.
    void reportLoss(int fractionLost);
    int expectedLossPercent() const { return m_loss.percent(); }
    quint64 lossReports() const { return m_lossReports; } // reports taken so far

private:
    struct Ssrc;
    GstElement *m_bin = nullptr;
    GstElement *m_mute = nullptr;
    GstElement *m_encoder = nullptr;
    std::shared_ptr<Ssrc> m_ssrc;
    ExpectedLoss m_loss;
    quint64 m_lossReports = 0;
    bool m_muted = false;
};

} // namespace kv::room::lk::media
