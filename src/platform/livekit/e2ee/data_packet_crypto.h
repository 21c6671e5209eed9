#pragma once
#include "platform/livekit/e2ee/frame_key.h"

#include "livekit_signal.pb.h"

#include <QByteArray>
#include <optional>

namespace kv::room::lk::e2ee {

// Largest encrypted data packet accepted; the data channels carry far less.
constexpr qsizetype kMaxEncryptedDataPacket = 1 << 20;

// The user packet's payload inside an encrypted data packet (AES-GCM under the frame key of
// its key index, no associated data, IV from the packet). Nothing for a wrong or missing key,
// a malformed packet or one that carries anything but a user packet.
std::optional<QByteArray> decryptDataPacket(const kv::lkproto::EncryptedPacket &packet, const KeyRing &keys);

// Wraps a payload as an encrypted user packet, with a fresh random IV.
std::optional<kv::lkproto::EncryptedPacket> encryptDataPacket(const QByteArray &payload, const FrameKey &key,
                                                              std::uint8_t keyIndex);

} // namespace kv::room::lk::e2ee
