#pragma once
#include <QString>

namespace kv::room::lk {

// Our offer with the DTLS client's part (a=setup:active) where webrtcbin leaves the choice to
// the answerer (a=setup:actpass). livekit-server then answers as the DTLS server, as it does on
// the subscriber connection, where our answer is active already. With GStreamer 1.22 as the
// server a handshake on a lossy path fails far more often (its flight goes out as six 256-byte
// datagrams, repeated after 1, 2 and 4 s), and the server ends a connection whose handshake
// takes more than about 10 s after ICE.
QString offerAsDtlsClient(const QString &offer);

} // namespace kv::room::lk
