#pragma once
#include <QString>

namespace kv::room::lk {

// The server's answer with every m-line our offer receives on (a=recvonly) still receiving:
// where the answer makes one inactive (the server's track on it is gone), it says sendonly
// instead, which carries just as little. webrtcbin 1.22 cannot take a negotiated m-line from
// inactive back to receiving ("transceiver direction changes are not implemented"), and on one
// peer connection the server puts a later track on that same m-line: the answer that named
// it failed the session, and the room joined anew. Every other line stays as it was.
QString answerKeepingOurReceivers(const QString &answer, const QString &offer);

} // namespace kv::room::lk
