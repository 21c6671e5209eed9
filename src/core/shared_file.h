#pragma once
#include <QtGlobal>

namespace kv {

// The largest file that can be shared in a call: 25 MiB of plaintext.
inline constexpr qint64 kMaxSharedFileBytes = 26'214'400;
// Its blob on the file store: the ciphertext and the 16-byte tag.
inline constexpr qint64 kMaxSharedBlobBytes = kMaxSharedFileBytes + 16;

} // namespace kv
