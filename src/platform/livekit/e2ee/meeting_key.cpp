#include "platform/livekit/e2ee/meeting_key.h"

#include <openssl/crypto.h>

namespace kv::room::lk::e2ee {

MeetingKey::MeetingKey(const QString &keyText)
{
    // The key material is the text one byte per character, as the official clients take it.
    m_pending = std::async(std::launch::async, [material = keyText.toLatin1()]() mutable {
        FrameKey key = deriveFrameKey(material);
        OPENSSL_cleanse(material.data(), size_t(material.size()));
        return key;
    });
}

MeetingKey::~MeetingKey()
{
    if (m_pending.valid())
        m_pending.wait();
    for (auto &slot : m_ring) {
        if (slot)
            OPENSSL_cleanse(slot->bytes.data(), slot->bytes.size());
    }
}

const FrameKey &MeetingKey::frameKey()
{
    if (!m_ready) {
        m_ring[kSharedKeyIndex] = m_pending.get();
        m_ready = true;
    }
    return *m_ring[kSharedKeyIndex];
}

const KeyRing &MeetingKey::ring()
{
    frameKey();
    return m_ring;
}

} // namespace kv::room::lk::e2ee
