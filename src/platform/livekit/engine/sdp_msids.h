#pragma once
#include <QHash>
#include <QPair>
#include <QString>

namespace kv::room::lk {

// mid -> (msid stream id, msid track id) for every m-section of an SDP text that names both,
// from "a=msid:" or, failing that, "a=ssrc:<n> msid:".
QHash<QString, QPair<QString, QString>> sdpMsids(const QString &sdp);

// LiveKit names remote tracks "<participant sid>|<track sid or stream>" / "TR_…": the
// participant sid and the track sid of one msid, or empty texts when it is not of that form.
struct RemoteTrackIds {
    QString participantSid;
    QString trackSid;
};
RemoteTrackIds remoteTrackIds(const QString &streamId, const QString &trackId);

// SSRC -> mid of the m-section that names it ("a=ssrc:<n> …").
QHash<quint32, QString> sdpSsrcMids(const QString &sdp);

} // namespace kv::room::lk
