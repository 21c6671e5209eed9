#pragma once
#include "platform/livekit/e2ee/frame_key.h"

#include <QString>
#include <future>

namespace kv::room::lk::e2ee {

// The frame key of one call, derived from the meeting key text. The derivation (100,000
// PBKDF2 rounds) starts on a worker thread when the call is set up and is normally done long
// before the server has answered the join, so it never holds up the user interface.
// Use from one thread.
class MeetingKey {
public:
    explicit MeetingKey(const QString &keyText);
    ~MeetingKey();
    MeetingKey(const MeetingKey &) = delete;
    MeetingKey &operator=(const MeetingKey &) = delete;

    // Waits for the derivation the first time.
    const FrameKey &frameKey();
    // The shared key in its slot, for packets that name their key index.
    const KeyRing &ring();

private:
    std::future<FrameKey> m_pending;
    KeyRing m_ring;
    bool m_ready = false;
};

} // namespace kv::room::lk::e2ee
